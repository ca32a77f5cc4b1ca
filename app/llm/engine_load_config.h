/*
 * Describes how an engine is to be loaded, and turns a backend into its name and back.
 */
#pragma once

#include <QString>
#include <optional>

namespace orv {

enum class Backend { gpu, cpu };

inline QString backendName(Backend b) { return b == Backend::gpu ? QStringLiteral("gpu") : QStringLiteral("cpu"); }
// The match is exact: "GPU" or an empty name gives nullopt, and the caller chooses the fallback.
inline std::optional<Backend> backendFromName(const QString& name) {
    if (name == QLatin1String("gpu"))
        return Backend::gpu;
    if (name == QLatin1String("cpu"))
        return Backend::cpu;
    return std::nullopt;
}

struct EngineLoadConfig {
    QString modelPath;
    QString cacheDir;
    Backend backend = Backend::gpu;
    int maxTokens = 4096;
    bool operator==(const EngineLoadConfig&) const = default;
};

}  // namespace orv
