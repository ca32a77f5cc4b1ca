#pragma once

#include <memory>

namespace orv {

class NoteDownloads;
class NoteFileWriter;
class NoteImporter;
class ShareActions;

// The note export services of one run, made together by the composition root.
struct NoteExportServices {
    std::shared_ptr<NoteFileWriter> writer;
    std::shared_ptr<NoteImporter> importer;
    std::shared_ptr<ShareActions> share;
    std::shared_ptr<NoteDownloads> downloads;
};

}  // namespace orv
