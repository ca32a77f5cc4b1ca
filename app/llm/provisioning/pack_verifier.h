#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace orv {

// Whether a file is a speech-engine pack that can run the recogniser.
class PackVerifier {
public:
    virtual ~PackVerifier() = default;
    virtual bool hasRecognizer(const QString& packFile) const = 0;
    // Why the file must not become the installed pack, in words for the
    // user, or none. By default: whether it has a recogniser.
    virtual QCoro::Task<std::optional<QString>> problem(QString packFile) const;
};

// Checks the pack's entry layout: an offline encoder (a/4, else a/5), the
// decoder a/1, the joiner a/2 and the token table a/6. The container format
// belongs to the speech side, which hands in its entry lookup; a lookup that
// cannot read the file as a pack answers false.
class LayoutPackVerifier : public PackVerifier {
public:
    using EntryExists = std::function<bool(const QString& packFile, const QString& entry)>;
    explicit LayoutPackVerifier(EntryExists entryExists) : entryExists_(std::move(entryExists)) {}
    bool hasRecognizer(const QString& packFile) const override;

private:
    EntryExists entryExists_;
};

}  // namespace orv
