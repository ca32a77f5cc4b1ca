/*
 * Names the states LlmService reports, turning each one into the fixed text behind its status
 * property; a value outside the enum yields a null QString.
 */
#pragma once

#include <QString>

namespace orv {

enum class LlmStatus { unloaded, loading, ready, warmingUp, busy, error };

inline QString llmStatusName(LlmStatus s) {
    switch (s) {
    case LlmStatus::unloaded: return QStringLiteral("unloaded");
    case LlmStatus::loading: return QStringLiteral("loading");
    case LlmStatus::ready: return QStringLiteral("ready");
    case LlmStatus::warmingUp: return QStringLiteral("warmingUp");
    case LlmStatus::busy: return QStringLiteral("busy");
    case LlmStatus::error: return QStringLiteral("error");
    }
    return {};
}

}  // namespace orv
