#pragma once

#include <QString>
#include <exception>

namespace orv {

// Korean particles whose form depends on the word before them.
enum class Particle {
    topic,      // 은 / 는
    subject,    // 이 / 가
    object,     // 을 / 를
    with,       // 과 / 와
    direction,  // 으로 / 로 (로 also after ㄹ)
    choice,     // 이나 / 나
};

// Whether the word, as read aloud, ends in a consonant (a final of its last
// Hangul syllable, a number's last reading, a Latin letter's name); trailing
// quotes, brackets and punctuation are skipped. Empty when it cannot tell.
enum class FinalSound { none, consonant, rieul, unknown };
FinalSound finalSoundOf(const QString& word);

// The word followed by the particle's fitting form: "32초는", "1분은",
// "'보고서'를"; both forms ("은(는)") when the ending cannot be told.
QString withParticle(const QString& word, Particle particle);

// A failure as the user reads it: no exception type, no host, no English
// sentence. Korean messages are kept; known English causes (network, disk,
// permissions, database) are told in Korean; anything else becomes a general
// sentence (the full text belongs in the log).
QString userFailureText(const QString& message);
QString userFailureText(const std::exception& error);
QString userFailureText(std::exception_ptr error);

// True when the text holds a Hangul syllable.
bool hasHangul(const QString& text);

}  // namespace orv
