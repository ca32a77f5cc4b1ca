/*
 * Keeps one map of names per meeting in a single shared object, with a mutex held around each
 * access to the hash.
 */
#include "app/database/speaker_name_cache.h"

namespace orv {

SpeakerNameCache& SpeakerNameCache::instance()
{
    static SpeakerNameCache cache;
    return cache;
}

std::optional<SpeakerNames> SpeakerNameCache::get(const QString& meetingId) const
{
    QMutexLocker lock(&mutex_);
    auto it = byMeeting_.constFind(meetingId);
    if (it == byMeeting_.constEnd())
        return std::nullopt;
    // The result is copied while the lock is held, so later changes to the cache don't reach the
    // caller's map.
    return *it;
}

void SpeakerNameCache::put(const QString& meetingId, SpeakerNames names)
{
    QMutexLocker lock(&mutex_);
    byMeeting_.insert(meetingId, std::move(names));
}

void SpeakerNameCache::drop(const QString& meetingId)
{
    QMutexLocker lock(&mutex_);
    byMeeting_.remove(meetingId);
}

void SpeakerNameCache::clear()
{
    QMutexLocker lock(&mutex_);
    byMeeting_.clear();
}

}  // namespace orv
