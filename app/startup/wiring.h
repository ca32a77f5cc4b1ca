#pragma once

// The construction steps of the services that exist in this build, grouped
// by subsystem. The app registers them into ServiceCatalog::global() (see
// wiring_registrar.cpp); tests add them to a catalog of their own.

#include "app/core/timeout.h"
#include "app/startup/service_locator.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orv {

class ServiceCatalog;
class ServiceLocator;

// MeetingRepository (with the trash purge, default folder and notifications
// ports), SummaryRepository, Notes.
void addStorageSteps(ServiceCatalog& catalog);
// ModelCatalog, ModelFiles, FileDownloader, LlmService, StartupController
// (the start-up stage port), EnginePackDownloader (with the pack's installer
// from a picked file), SpeechModelProvisioner.
void addLlmSteps(ServiceCatalog& catalog);
// HelperLaunchAgent, EmbeddingModelProvisioner, HelperInstaller,
// HelperSupervisor (the helper port) and the documents' steps below.
void addKnowledgeSteps(ServiceCatalog& catalog);
// DocumentStore, DocumentManager (the documents port and its shutdown step),
// MeetingMemory (its attach hook and shutdown step), KnowledgeSearchService.
void addDocumentSteps(ServiceCatalog& catalog);
// Imports dropped documents and gives the report's summary; empty when this
// build has no document manager.
std::function<QCoro::Task<QString>(QStringList)> documentImportsOf(ServiceLocator& locator);
// TranscriptionGate, EnginePackStore, MeetingRecorder, EngineAsr,
// TranscriptRefiner (the refiner port), MeetingController (the meeting and
// background-work ports, its attach and its shutdown step) and AudioImporter
// with whisper's transcription of files (the file-transcriber port).
void addMeetingSteps(ServiceCatalog& catalog);
// GlossaryStore, NotesLlm and the notes generators, WrapUp, TemplateSummary
// and LiveBrief (the corrector, wrap-up, template and live-brief ports, their
// attaches and their share of the "notes" shutdown step).
void addNotesSteps(ServiceCatalog& catalog);
// KnowledgeStore (with the documents as the graph reads them), GraphRAG,
// GraphJson, GraphLayout, ClusterNamer, EntityExtractor, GraphService (the
// graph rebuild port, its attach and its shutdown and dispose steps) and
// LabelWikiService.
void addGraphSteps(ServiceCatalog& catalog);
// BackendSession (with the backend client), AccountService, WebLoginService,
// CurrentWorkspaceId (the workspace stamp of MeetingRepository) and
// SyncRpcClient; the locator runs them only with a backend configuration.
void addBackendSteps(ServiceCatalog& catalog);
// ChatStore, ContextMemo, RagOrchestrator (over the documents table and the
// knowledge engine) and ChatController (its shutdown in "closeActive").
void addChatSteps(ServiceCatalog& catalog);
// All of the above.
void addAppSteps(ServiceCatalog& catalog);

// The build's backend configuration; none when any of the four texts is
// empty or an address is neither https nor loopback (logged).
std::optional<CloudConfig> loadCloudConfig(const LogFn& log);
std::optional<CloudConfig> checkedCloudConfig(std::optional<CloudConfig> config, const LogFn& log);

}  // namespace orv
