/*
 * Describes the SQLite schema as macro lists that other macros expand. Each ORV_COLUMNS list hands
 * X the field name, SQL name, type, nullability, default literal, constraint and insert role of
 * its columns, and ORV_ALL_TABLES ties the SQL table names to their classes and keys. The order of
 * the X lines sets the column index that keys, value masks and the integrity check work with. In
 * ORV_ALL_TABLES a table comes after the tables it refers to, so going through the list in order
 * meets parents first.
 */
#pragma once

// The 30 tables of the app database, each declared once. The lists drive the
// table statements, the row records, the companion records, the integrity
// check and the row mapping (see table_macros.h).

#include "app/database/table_macros.h"

// Adjacent literals join at compile time, so t must be a string literal: "chats" gives REFERENCES
// chats (id) ON DELETE CASCADE. The parent's key has to be called id. SQLite carries out the
// delete action only on connections with foreign_keys switched on.
#define ORV_REF_CASCADE(t) "REFERENCES " t " (id) ON DELETE CASCADE"
// Keeps the child row and clears its reference when the parent goes, so the column must be
// nullable; with NOT NULL, deleting the parent would fail.
#define ORV_REF_SET_NULL(t) "REFERENCES " t " (id) ON DELETE SET NULL"
// TableDecl searches constraints for the word AUTOINCREMENT; a column that has it is not required
// on insert, and createStatement() then writes no separate PRIMARY KEY clause. SQLite accepts this
// only on an INTEGER column and does not reuse the ids of deleted rows.
#define ORV_AUTOINC "PRIMARY KEY AUTOINCREMENT"

// No column has a default or allows null, so an insert must give all five; leaving out model_id is
// reported by checkIntegrity() as a missing value.
#define ORV_COLUMNS_chats(X)                        \
    X(id, "id", TEXT, NN, "", "", REQ)              \
    X(title, "title", TEXT, NN, "", "", REQ)        \
    X(modelId, "model_id", TEXT, NN, "", "", REQ)   \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ) \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)

// Messages are deleted with their chat. Defaults are SQL literals and carry their own single
// quotes, so status is defined as "status" TEXT NOT NULL DEFAULT 'ok'.
#define ORV_COLUMNS_chat_messages(X)                                    \
    X(id, "id", TEXT, NN, "", "", REQ)                                  \
    X(chatId, "chat_id", TEXT, NN, "", ORV_REF_CASCADE("chats"), REQ)   \
    X(role, "role", TEXT, NN, "", "", REQ)                              \
    X(content, "content", TEXT, NN, "", "", REQ)                        \
    X(status, "status", TEXT, NN, "'ok'", "", OPT)                      \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)                \
    X(ttftMs, "ttft_ms", INTEGER, NUL, "", "", OPT)                     \
    X(chunks, "chunks", INTEGER, NUL, "", "", OPT)                      \
    X(sourcesJson, "sources_json", TEXT, NUL, "", "", OPT)

// chat_id is both key and reference, so a chat has at most one memo. covered_until_message_id has
// no REFERENCES, so the schema accepts an id that matches no message.
#define ORV_COLUMNS_chat_memos(X)                                       \
    X(chatId, "chat_id", TEXT, NN, "", ORV_REF_CASCADE("chats"), REQ)   \
    X(memo, "memo", TEXT, NN, "", "", REQ)                              \
    X(coveredUntilMessageId, "covered_until_message_id", TEXT, NN, "", "", REQ) \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)

// With key as the primary key, changing a setting takes an update or a replace, not a second plain
// insert. The value column has TEXT affinity, so SQLite stores a number given here as text.
#define ORV_COLUMNS_settings(X)              \
    X(key, "key", TEXT, NN, "", "", REQ)     \
    X(value, "value", TEXT, NN, "", "", REQ)

// The six required columns are enough for an insert: status becomes 'pending', and content, the
// counts and embedded_at stay null until something sets them. Deleting a row also removes its
// URIs, embedding, document edges, graph mentions and graph edges.
#define ORV_COLUMNS_documents(X)                                  \
    X(id, "id", TEXT, NN, "", "", REQ)                            \
    X(name, "name", TEXT, NN, "", "", REQ)                        \
    X(sourceUri, "source_uri", TEXT, NN, "", "", REQ)             \
    X(sourceType, "source_type", TEXT, NN, "", "", REQ)           \
    X(content, "content", TEXT, NUL, "", "", OPT)                 \
    X(pageCount, "page_count", INTEGER, NUL, "", "", OPT)         \
    X(sizeBytes, "size_bytes", INTEGER, NN, "", "", REQ)          \
    X(status, "status", TEXT, NN, "'pending'", "", OPT)           \
    X(error, "error", TEXT, NUL, "", "", OPT)                     \
    X(chunkCount, "chunk_count", INTEGER, NUL, "", "", OPT)       \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)          \
    X(embeddedAt, "embedded_at", INTEGER, NUL, "", "", OPT)

// The URI is the key, so it belongs to one document at a time, while a document may have several
// URIs.
#define ORV_COLUMNS_processed_uris(X)                                            \
    X(uri, "uri", TEXT, NN, "", "", REQ)                                         \
    X(documentId, "document_id", TEXT, NN, "", ORV_REF_CASCADE("documents"), REQ) \
    X(sizeBytes, "size_bytes", INTEGER, NN, "", "", REQ)                         \
    X(modifiedAt, "modified_at", INTEGER, NN, "", "", REQ)

// Deleting a folder keeps its meetings: meetings.folder_id refers here with SET NULL.
// server_version and sync_ws may be null, so readers must handle a folder with neither.
#define ORV_COLUMNS_note_folders(X)                                   \
    X(id, "id", TEXT, NN, "", "", REQ)                                \
    X(name, "name", TEXT, NN, "", "", REQ)                            \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)              \
    X(serverVersion, "server_version", INTEGER, NUL, "", "", OPT)     \
    X(syncWs, "sync_ws", TEXT, NUL, "", "", OPT)

// The widest table: 23 columns, indexes 0 to 22, well within the 64 bits of a ColumnValues mask.
// Only id, title, started_at and sources must be given on insert; participants may be left out
// because '' is a real default. Setting trashed_at changes no other table. Deleting the row
// removes the segments, insights, summaries and other cascading children, while notes remain with
// a null meeting_id.
#define ORV_COLUMNS_meetings(X)                                                   \
    X(id, "id", TEXT, NN, "", "", REQ)                                            \
    X(title, "title", TEXT, NN, "", "", REQ)                                      \
    X(startedAt, "started_at", INTEGER, NN, "", "", REQ)                          \
    X(endedAt, "ended_at", INTEGER, NUL, "", "", OPT)                             \
    X(status, "status", TEXT, NN, "'recording'", "", OPT)                         \
    X(sources, "sources", TEXT, NN, "", "", REQ)                                  \
    X(language, "language", TEXT, NN, "'ko'", "", OPT)                            \
    X(error, "error", TEXT, NUL, "", "", OPT)                                     \
    X(refineStatus, "refine_status", TEXT, NUL, "", "", OPT)                      \
    X(folderId, "folder_id", TEXT, NUL, "", ORV_REF_SET_NULL("note_folders"), OPT) \
    X(trashedAt, "trashed_at", INTEGER, NUL, "", "", OPT)                         \
    X(origin, "origin", TEXT, NN, "'live'", "", OPT)                              \
    X(memo, "memo", TEXT, NUL, "", "", OPT)                                       \
    X(participants, "participants", TEXT, NN, "''", "", OPT)                      \
    X(sharedAt, "shared_at", INTEGER, NUL, "", "", OPT)                           \
    X(sharedWith, "shared_with", TEXT, NUL, "", "", OPT)                          \
    X(briefing, "briefing", TEXT, NUL, "", "", OPT)                               \
    X(briefTerms, "brief_terms", TEXT, NUL, "", "", OPT)                          \
    X(correctedLines, "corrected_lines", INTEGER, NUL, "", "", OPT)               \
    X(syncMode, "sync_mode", TEXT, NN, "'auto'", "", OPT)                         \
    X(serverVersion, "server_version", INTEGER, NUL, "", "", OPT)                 \
    X(syncWs, "sync_ws", TEXT, NUL, "", "", OPT)                                  \
    X(remoteAudio, "remote_audio", TEXT, NUL, "", "", OPT)

// SQLite assigns id, hence the AUTO role. Its definition reads "id" INTEGER NOT NULL PRIMARY KEY
// AUTOINCREMENT, so the key named in ORV_ALL_TABLES is not written a second time.
#define ORV_COLUMNS_transcript_segments(X)                                         \
    X(id, "id", INTEGER, NN, "", ORV_AUTOINC, AUTO)                                \
    X(meetingId, "meeting_id", TEXT, NN, "", ORV_REF_CASCADE("meetings"), REQ)     \
    X(source, "source", TEXT, NN, "", "", REQ)                                     \
    X(startMs, "start_ms", INTEGER, NN, "", "", REQ)                               \
    X(endMs, "end_ms", INTEGER, NN, "", "", REQ)                                   \
    X(content, "content", TEXT, NN, "", "", REQ)                                   \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)                           \
    X(speaker, "speaker", TEXT, NUL, "", "", OPT)

// segment_id has no REFERENCES, so deleting a segment leaves the insight and its stored id as they
// are. answer starts as '' and status as 'answering', so a row can be stored before an answer
// exists.
#define ORV_COLUMNS_insights(X)                                                    \
    X(id, "id", TEXT, NN, "", "", REQ)                                             \
    X(meetingId, "meeting_id", TEXT, NN, "", ORV_REF_CASCADE("meetings"), REQ)     \
    X(segmentId, "segment_id", INTEGER, NUL, "", "", OPT)                          \
    X(trigger, "trigger", TEXT, NN, "'detected'", "", OPT)                         \
    X(query, "query", TEXT, NN, "", "", REQ)                                       \
    X(answer, "answer", TEXT, NN, "''", "", OPT)                                   \
    X(sourcesJson, "sources_json", TEXT, NUL, "", "", OPT)                         \
    X(status, "status", TEXT, NN, "'answering'", "", OPT)                          \
    X(error, "error", TEXT, NUL, "", "", OPT)                                      \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)                           \
    X(ttftMs, "ttft_ms", INTEGER, NUL, "", "", OPT)                                \
    X(latencyMs, "latency_ms", INTEGER, NUL, "", "", OPT)

// meeting_id is the key, so a meeting has at most one row here. used_map_reduce has an empty
// constraint, so TableDecl adds one: "used_map_reduce" INTEGER NOT NULL DEFAULT 0 CHECK
// ("used_map_reduce" IN (0, 1)). An insert needs only meeting_id and updated_at.
#define ORV_COLUMNS_meeting_summaries(X)                                           \
    X(meetingId, "meeting_id", TEXT, NN, "", ORV_REF_CASCADE("meetings"), REQ)     \
    X(status, "status", TEXT, NN, "'queued'", "", OPT)                             \
    X(brief, "brief", TEXT, NUL, "", "", OPT)                                      \
    X(briefSegmentId, "brief_segment_id", INTEGER, NUL, "", "", OPT)               \
    X(notes, "notes", TEXT, NUL, "", "", OPT)                                      \
    X(error, "error", TEXT, NUL, "", "", OPT)                                      \
    X(usedMapReduce, "used_map_reduce", BOOL, NN, "0", "", OPT)                    \
    X(chunkCount, "chunk_count", INTEGER, NUL, "", "", OPT)                        \
    X(segmentCount, "segment_count", INTEGER, NUL, "", "", OPT)                    \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)                           \
    X(completedAt, "completed_at", INTEGER, NUL, "", "", OPT)                      \
    X(keywords, "keywords", TEXT, NUL, "", "", OPT)

// An omitted owner or due is stored as empty text, not null, so queries must test for ''; time_ms
// does become null. position is not unique, so two items of a meeting may share one.
#define ORV_COLUMNS_action_items(X)                                                \
    X(id, "id", TEXT, NN, "", "", REQ)                                             \
    X(meetingId, "meeting_id", TEXT, NN, "", ORV_REF_CASCADE("meetings"), REQ)     \
    X(task, "task", TEXT, NN, "", "", REQ)                                         \
    X(owner, "owner", TEXT, NN, "''", "", OPT)                                     \
    X(due, "due", TEXT, NN, "''", "", OPT)                                         \
    X(type, "type", TEXT, NN, "'other'", "", OPT)                                  \
    X(confirmed, "confirmed", BOOL, NN, "0", "", OPT)                              \
    X(timeMs, "time_ms", INTEGER, NUL, "", "", OPT)                                \
    X(done, "done", BOOL, NN, "0", "", OPT)                                        \
    X(position, "position", INTEGER, NN, "", "", REQ)                              \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)

// meeting_id may be null from the start or be cleared when the meeting is deleted, so readers must
// expect a note without a meeting. An insert needs only id, created_at and updated_at.
#define ORV_COLUMNS_notes(X)                                                       \
    X(id, "id", TEXT, NN, "", "", REQ)                                             \
    X(meetingId, "meeting_id", TEXT, NUL, "", ORV_REF_SET_NULL("meetings"), OPT)   \
    X(title, "title", TEXT, NN, "''", "", OPT)                                     \
    X(content, "content", TEXT, NN, "''", "", OPT)                                 \
    X(enhanced, "enhanced", TEXT, NUL, "", "", OPT)                                \
    X(style, "style", TEXT, NN, "'standard'", "", OPT)                             \
    X(enhancedSource, "enhanced_source", TEXT, NUL, "", "", OPT)                   \
    X(enhancedEdited, "enhanced_edited", BOOL, NN, "0", "", OPT)                   \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)                           \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)                           \
    X(enhancedAt, "enhanced_at", INTEGER, NUL, "", "", OPT)

// Deleting a label removes its label_wikis row but keeps the document_embeddings rows, whose
// label_id becomes null. member_count is a stored number that no constraint ties to those rows, so
// code that moves documents between labels has to keep it in step.
#define ORV_COLUMNS_document_labels(X)                                 \
    X(id, "id", TEXT, NN, "", "", REQ)                                 \
    X(name, "name", TEXT, NN, "''", "", OPT)                           \
    X(source, "source", TEXT, NN, "'auto'", "", OPT)                   \
    X(status, "status", TEXT, NN, "'pending'", "", OPT)                \
    X(summary, "summary", TEXT, NUL, "", "", OPT)                      \
    X(colorIndex, "color_index", INTEGER, NN, "0", "", OPT)            \
    X(memberCount, "member_count", INTEGER, NN, "0", "", OPT)          \
    X(centroid, "centroid", BLOB, NUL, "", "", OPT)                    \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)               \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)

// document_id is the key, so a document has one embedding row. An omitted REAL column becomes 0.0,
// which reads the same as a stored zero. The row goes with its document but outlives its label.
#define ORV_COLUMNS_document_embeddings(X)                                                 \
    X(documentId, "document_id", TEXT, NN, "", ORV_REF_CASCADE("documents"), REQ)          \
    X(embedding, "embedding", BLOB, NN, "", "", REQ)                                       \
    X(chunkCount, "chunk_count", INTEGER, NN, "", "", REQ)                                 \
    X(sourceEmbeddedAt, "source_embedded_at", INTEGER, NN, "", "", REQ)                    \
    X(x, "x", REAL, NN, "0.0", "", OPT)                                                    \
    X(y, "y", REAL, NN, "0.0", "", OPT)                                                    \
    X(z, "z", REAL, NN, "0.0", "", OPT)                                                    \
    X(labelId, "label_id", TEXT, NUL, "", ORV_REF_SET_NULL("document_labels"), OPT)        \
    X(entityStatus, "entity_status", TEXT, NN, "'pending'", "", OPT)                       \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)

// The table's closing clause is PRIMARY KEY ("source_id", "target_id"), so order counts: (a, b)
// and (b, a) are two rows. Deleting either document removes the edge.
#define ORV_COLUMNS_document_edges(X)                                              \
    X(sourceId, "source_id", TEXT, NN, "", ORV_REF_CASCADE("documents"), REQ)      \
    X(targetId, "target_id", TEXT, NN, "", ORV_REF_CASCADE("documents"), REQ)      \
    X(similarity, "similarity", REAL, NN, "", "", REQ)                             \
    X(score, "score", REAL, NN, "", "", REQ)

// One row per label, deleted with it. Only label_id and updated_at are required, so a row can be
// stored as 'running' while content is still null.
#define ORV_COLUMNS_label_wikis(X)                                                     \
    X(labelId, "label_id", TEXT, NN, "", ORV_REF_CASCADE("document_labels"), REQ)      \
    X(status, "status", TEXT, NN, "'running'", "", OPT)                                \
    X(content, "content", TEXT, NUL, "", "", OPT)                                      \
    X(sourcesJson, "sources_json", TEXT, NUL, "", "", OPT)                             \
    X(conflictsJson, "conflicts_json", TEXT, NUL, "", "", OPT)                         \
    X(memberKey, "member_key", TEXT, NN, "''", "", OPT)                                \
    X(error, "error", TEXT, NUL, "", "", OPT)                                          \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)

// id is assigned by SQLite, and key is UNIQUE besides, so either finds one node. A duplicate key
// fails in SQLite, not in checkIntegrity(), which looks only at presence and null.
#define ORV_COLUMNS_graph_nodes(X)                        \
    X(id, "id", INTEGER, NN, "", ORV_AUTOINC, AUTO)       \
    X(key, "key", TEXT, NN, "", "UNIQUE", REQ)            \
    X(name, "name", TEXT, NN, "", "", REQ)                \
    X(type, "type", TEXT, NN, "'other'", "", OPT)

// A second row for the same node and document breaks the key, so further mentions have to go into
// count, which defaults to 1. Deleting a document removes its mentions but leaves the nodes, even
// those nothing mentions any more.
#define ORV_COLUMNS_graph_mentions(X)                                                 \
    X(nodeId, "node_id", INTEGER, NN, "", ORV_REF_CASCADE("graph_nodes"), REQ)        \
    X(documentId, "document_id", TEXT, NN, "", ORV_REF_CASCADE("documents"), REQ)     \
    X(count, "count", INTEGER, NN, "1", "", OPT)

// document_id is part of the key, so two nodes can be linked once per document: (1, 2, a) and (1,
// 2, b) are separate rows. Both ends are INTEGER node ids here, unlike the TEXT document ids in
// document_edges.
#define ORV_COLUMNS_graph_edges(X)                                                    \
    X(sourceId, "source_id", INTEGER, NN, "", ORV_REF_CASCADE("graph_nodes"), REQ)    \
    X(targetId, "target_id", INTEGER, NN, "", ORV_REF_CASCADE("graph_nodes"), REQ)    \
    X(documentId, "document_id", TEXT, NN, "", ORV_REF_CASCADE("documents"), REQ)     \
    X(weight, "weight", INTEGER, NN, "1", "", OPT)

// The key joins meeting_id and speaker_key, so the same speaker_key can have another name in each
// meeting. No constraint ties transcript_segments.speaker to it, so a segment may name a speaker
// with no row here.
#define ORV_COLUMNS_meeting_speakers(X)                                                \
    X(meetingId, "meeting_id", TEXT, NN, "", ORV_REF_CASCADE("meetings"), REQ)         \
    X(speakerKey, "speaker_key", TEXT, NN, "", "", REQ)                                \
    X(displayName, "display_name", TEXT, NN, "", "", REQ)

// Marks refer to the meeting and not to a row in notes, so deleting a note leaves them in place.
// end_ms may be null, and readers must handle a mark without an end.
#define ORV_COLUMNS_note_marks(X)                                                      \
    X(id, "id", TEXT, NN, "", "", REQ)                                                 \
    X(meetingId, "meeting_id", TEXT, NN, "", ORV_REF_CASCADE("meetings"), REQ)         \
    X(kind, "kind", TEXT, NN, "", "", REQ)                                             \
    X(atMs, "at_ms", INTEGER, NN, "", "", REQ)                                         \
    X(endMs, "end_ms", INTEGER, NUL, "", "", OPT)                                      \
    X(content, "content", TEXT, NN, "''", "", OPT)                                     \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)                               \
    X(updatedAt, "updated_at", INTEGER, NN, "", "", REQ)

// No table refers to this one. extra_summaries has its own title and body, so changing or deleting
// a template does not alter summaries already stored.
#define ORV_COLUMNS_summary_templates(X)                   \
    X(id, "id", TEXT, NN, "", "", REQ)                     \
    X(title, "title", TEXT, NN, "", "", REQ)               \
    X(body, "body", TEXT, NN, "", "", REQ)                 \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)

// Has its own id as key, so a meeting can have several rows, unlike in meeting_summaries. content
// starts as '' and status as 'queued', which lets a row be stored before its text exists.
#define ORV_COLUMNS_extra_summaries(X)                                                 \
    X(id, "id", TEXT, NN, "", "", REQ)                                                 \
    X(meetingId, "meeting_id", TEXT, NN, "", ORV_REF_CASCADE("meetings"), REQ)         \
    X(title, "title", TEXT, NN, "", "", REQ)                                           \
    X(body, "body", TEXT, NN, "", "", REQ)                                             \
    X(content, "content", TEXT, NN, "''", "", OPT)                                     \
    X(status, "status", TEXT, NN, "'queued'", "", OPT)                                 \
    X(error, "error", TEXT, NUL, "", "", OPT)                                          \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)

// A notification with a meeting is deleted along with it; one with a null meeting_id is not tied
// to any parent and stays. read_at is null unless given.
#define ORV_COLUMNS_app_notifications(X)                                               \
    X(id, "id", TEXT, NN, "", "", REQ)                                                 \
    X(kind, "kind", TEXT, NN, "", "", REQ)                                             \
    X(title, "title", TEXT, NN, "", "", REQ)                                           \
    X(body, "body", TEXT, NN, "''", "", OPT)                                           \
    X(meetingId, "meeting_id", TEXT, NUL, "", ORV_REF_CASCADE("meetings"), OPT)        \
    X(failed, "failed", BOOL, NN, "0", "", OPT)                                        \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)                               \
    X(readAt, "read_at", INTEGER, NUL, "", "", OPT)

// Only id is unique: two contacts may have the same name or email. An omitted title or email is
// stored as empty text.
#define ORV_COLUMNS_share_contacts(X)                      \
    X(id, "id", TEXT, NN, "", "", REQ)                     \
    X(name, "name", TEXT, NN, "", "", REQ)                 \
    X(title, "title", TEXT, NN, "''", "", OPT)             \
    X(email, "email", TEXT, NN, "''", "", OPT)             \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)

// UNIQUE on term uses SQLite's default binary comparison, so terms that differ only in case are
// two entries. enabled defaults to 1, while the other boolean columns in these lists default to 0.
#define ORV_COLUMNS_glossary_terms(X)                      \
    X(id, "id", TEXT, NN, "", "", REQ)                     \
    X(term, "term", TEXT, NN, "", "UNIQUE", REQ)           \
    X(misreads, "misreads", TEXT, NN, "''", "", OPT)       \
    X(memo, "memo", TEXT, NN, "''", "", OPT)               \
    X(enabled, "enabled", BOOL, NN, "1", "", OPT)          \
    X(createdAt, "created_at", INTEGER, NN, "", "", REQ)

// The key is kind with ref_id, so a pair has at most one row, and adding it again takes an update
// or a replace. ref_id has no REFERENCES, so an entry can outlast the row it names.
#define ORV_COLUMNS_sync_outbox(X)                         \
    X(kind, "kind", TEXT, NN, "", "", REQ)                 \
    X(refId, "ref_id", TEXT, NN, "", "", REQ)              \
    X(at, "at", INTEGER, NN, "", "", REQ)                  \
    X(base, "base", INTEGER, NUL, "", "", OPT)             \
    X(ws, "ws", TEXT, NUL, "", "", OPT)

// SQLite fills in a lone INTEGER primary key, so TableDecl marks id as not required although it is
// NN without a default, in line with OPT here. An insert with no columns set therefore passes
// checkIntegrity(). The tables marked NOROWID are the three with such a key.
#define ORV_COLUMNS_sync_guard(X) X(id, "id", INTEGER, NN, "", "", OPT)

// Same columns as settings but a table of its own, so a key may exist in both without conflict.
#define ORV_COLUMNS_sync_state(X)             \
    X(key, "key", TEXT, NN, "", "", REQ)      \
    X(value, "value", TEXT, NN, "", "", REQ)

// Every table in entity order: (sql name, table class, row record, companion,
// rowid slot, primary key columns).
#define ORV_ALL_TABLES(T)                                                                                     \
    T(chats, ChatsTable, Chat, ChatsCompanion, ROWID, "id")                                                   \
    T(chat_messages, ChatMessagesTable, ChatMessage, ChatMessagesCompanion, ROWID, "id")                      \
    T(chat_memos, ChatMemosTable, ChatMemo, ChatMemosCompanion, ROWID, "chat_id")                             \
    T(settings, SettingsEntriesTable, SettingsEntry, SettingsEntriesCompanion, ROWID, "key")                  \
    T(documents, DocumentsTable, KnowledgeDocument, DocumentsCompanion, ROWID, "id")                          \
    T(processed_uris, ProcessedUrisTable, ProcessedUri, ProcessedUrisCompanion, ROWID, "uri")                 \
    T(note_folders, NoteFoldersTable, NoteFolderRow, NoteFoldersCompanion, ROWID, "id")                       \
    T(meetings, MeetingsTable, MeetingRow, MeetingsCompanion, ROWID, "id")                                    \
    T(transcript_segments, TranscriptSegmentsTable, TranscriptSegmentRow, TranscriptSegmentsCompanion, NOROWID, "id") \
    T(insights, MeetingInsightsTable, InsightRow, MeetingInsightsCompanion, ROWID, "id")                      \
    T(meeting_summaries, MeetingSummariesTable, MeetingSummaryRow, MeetingSummariesCompanion, ROWID, "meeting_id") \
    T(action_items, ActionItemsTable, ActionItemRow, ActionItemsCompanion, ROWID, "id")                       \
    T(notes, NotesTable, NoteRow, NotesCompanion, ROWID, "id")                                                \
    T(document_labels, DocumentLabelsTable, DocumentLabelRow, DocumentLabelsCompanion, ROWID, "id")           \
    T(document_embeddings, DocumentEmbeddingsTable, DocumentEmbeddingRow, DocumentEmbeddingsCompanion, ROWID, "document_id") \
    T(document_edges, DocumentEdgesTable, DocumentEdgeRow, DocumentEdgesCompanion, ROWID, "source_id,target_id") \
    T(label_wikis, LabelWikisTable, LabelWikiRow, LabelWikisCompanion, ROWID, "label_id")                     \
    T(graph_nodes, GraphNodesTable, GraphNodeRow, GraphNodesCompanion, NOROWID, "id")                         \
    T(graph_mentions, GraphMentionsTable, GraphMentionRow, GraphMentionsCompanion, ROWID, "node_id,document_id") \
    T(graph_edges, GraphEdgesTable, GraphEdgeRow, GraphEdgesCompanion, ROWID, "source_id,target_id,document_id") \
    T(meeting_speakers, MeetingSpeakersTable, MeetingSpeakerRow, MeetingSpeakersCompanion, ROWID, "meeting_id,speaker_key") \
    T(note_marks, NoteMarksTable, NoteMarkRow, NoteMarksCompanion, ROWID, "id")                               \
    T(summary_templates, SummaryTemplatesTable, SummaryTemplateRow, SummaryTemplatesCompanion, ROWID, "id")   \
    T(extra_summaries, ExtraSummariesTable, ExtraSummaryRow, ExtraSummariesCompanion, ROWID, "id")            \
    T(app_notifications, AppNotificationsTable, AppNotificationRow, AppNotificationsCompanion, ROWID, "id")   \
    T(share_contacts, ShareContactsTable, ShareContactRow, ShareContactsCompanion, ROWID, "id")               \
    T(glossary_terms, GlossaryTermsTable, GlossaryTermRow, GlossaryTermsCompanion, ROWID, "id")               \
    T(sync_outbox, SyncOutboxTable, SyncOutboxRow, SyncOutboxCompanion, ROWID, "kind,ref_id")                 \
    T(sync_guard, SyncGuardTable, SyncGuardData, SyncGuardCompanion, NOROWID, "id")                           \
    T(sync_state, SyncStatesTable, SyncStateRow, SyncStatesCompanion, ROWID, "key")

namespace orv {

// ORV_ALL_TABLES passes six arguments and ORV_DECLARE_TABLE takes five, so this wrapper drops the
// key list, which is passed on only in tables.cpp.
#define ORV_DECLARE_TABLE_ENTRY(sqlname, Table, Row, Companion, rowid, keys) \
    ORV_DECLARE_TABLE(sqlname, Table, Row, Companion, rowid)
// Must stay inside the namespace so that what it declares belongs to orv, where tables.cpp expands
// the matching definitions. A new table needs both a column list and a line in ORV_ALL_TABLES.
ORV_ALL_TABLES(ORV_DECLARE_TABLE_ENTRY)
#undef ORV_DECLARE_TABLE_ENTRY

// The declarations of all 30 tables in entity order.
const std::vector<const TableDecl*>& allTableDecls();

}  // namespace orv
