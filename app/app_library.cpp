// The app library is assembled from its subsystem modules; this unit only
// gives the shared library a translation unit of its own.
namespace orv {
const char* appLibraryName() { return "orvane_app"; }
}  // namespace orv
