#pragma once

#include <QString>

namespace orv {

// One earlier message a conversation starts from.
struct ChatTurn {
    QString role;  // "user" or "assistant"
    QString text;
    bool operator==(const ChatTurn&) const = default;
};

}  // namespace orv
