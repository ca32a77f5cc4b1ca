/*
 * Turns a raw array of function pointers into typed calls: each wrapper names a slot number, has
 * at() cast that slot to the matching signature, and forwards its arguments. The slots pointer
 * must be set before the first call. Calls that can fail return a status, null on success, which
 * the caller reads with errorMessage() and frees with releaseStatus(), while results come back
 * through out pointers. Sessions, values, options, type infos and metadata go back through their
 * own release calls.
 */
#pragma once

// The runtime's C function table as the binding uses it. Internal to the
// binding (and its benchmark, which calls the runtime directly for reference).

#include <cstddef>
#include <cstdint>

namespace orv {

// Slots of the version-23 function table used here, in the order of the
// runtime's public C API header (one function pointer per slot).
struct OrtApiTable {
    using S = void*;  // OrtStatus*
    // Not owned: it points at the first entry of a table that belongs to the runtime.
    void* const* slots = nullptr;
    // The cast is unchecked, so an index or a signature that differs from the real slot still
    // compiles and then calls the wrong function or garbles its arguments. Change the two
    // together. On a 64-bit build at(7) reads the pointer 56 bytes into the table.
    template <typename F> F at(int index) const { return reinterpret_cast<F>(slots[index]); }

    // The text belongs to the status, so copy it before releaseStatus().
    const char* errorMessage(const void* st) const { return at<const char* (*)(const void*)>(2)(st); }
    S createEnv(int level, const char* id, void** out) const { return at<S (*)(int, const char*, void**)>(3)(level, id, out); }
    S createSession(void* env, const char* path, void* opts, void** out) const
    {
        return at<S (*)(void*, const char*, void*, void**)>(7)(env, path, opts, out);
    }
    S createSessionFromArray(void* env, const void* data, size_t len, void* opts, void** out) const
    {
        return at<S (*)(void*, const void*, size_t, void*, void**)>(8)(env, data, len, opts, out);
    }
    // inNames and in are parallel arrays of inCount entries, as outNames and out are of outCount.
    // A null entry in out asks the runtime to allocate that output, which the caller then frees
    // with releaseValue().
    S run(void* session, void* runOptions, const char* const* inNames, void* const* in, size_t inCount,
          const char* const* outNames, size_t outCount, void** out) const
    {
        return at<S (*)(void*, void*, const char* const*, void* const*, size_t, const char* const*, size_t, void**)>(9)(
            session, runOptions, inNames, in, inCount, outNames, outCount, out);
    }
    S createSessionOptions(void** out) const { return at<S (*)(void**)>(10)(out); }
    S setOptimizationLevel(void* o, int level) const { return at<S (*)(void*, int)>(23)(o, level); }
    S setIntraOpThreads(void* o, int n) const { return at<S (*)(void*, int)>(24)(o, n); }
    S inputCount(void* s, size_t* out) const { return at<S (*)(void*, size_t*)>(30)(s, out); }
    S outputCount(void* s, size_t* out) const { return at<S (*)(void*, size_t*)>(31)(s, out); }
    S inputTypeInfo(void* s, size_t i, void** out) const { return at<S (*)(void*, size_t, void**)>(33)(s, i, out); }
    S outputTypeInfo(void* s, size_t i, void** out) const { return at<S (*)(void*, size_t, void**)>(34)(s, i, out); }
    // The runtime allocates the name with alloc, so it must go back through allocatorFree() with
    // the same allocator.
    S inputName(void* s, size_t i, void* alloc, char** out) const { return at<S (*)(void*, size_t, void*, char**)>(36)(s, i, alloc, out); }
    S outputName(void* s, size_t i, void* alloc, char** out) const { return at<S (*)(void*, size_t, void*, char**)>(37)(s, i, alloc, out); }
    // The tensor wraps data without copying it, so the buffer must outlive the value. len counts
    // bytes, not elements: a float tensor of shape {2, 3} needs 24.
    S createTensor(void* info, void* data, size_t len, const int64_t* shape, size_t dims, int type, void** out) const
    {
        return at<S (*)(void*, void*, size_t, const int64_t*, size_t, int, void**)>(49)(info, data, len, shape, dims, type, out);
    }
    // The pointer leads into the value's own storage and is dead after releaseValue().
    S tensorData(void* value, void** out) const { return at<S (*)(void*, void**)>(51)(value, out); }
    // The tensor view of a type info is owned by the type info (null for a non-tensor).
    S castToTensorInfo(const void* typeInfo, const void** out) const
    {
        return at<S (*)(const void*, const void**)>(55)(typeInfo, out);
    }
    S elementType(void* info, int* out) const { return at<S (*)(void*, int*)>(60)(info, out); }
    S dimensionsCount(void* info, size_t* out) const { return at<S (*)(void*, size_t*)>(61)(info, out); }
    // n is the room in out, learned from dimensionsCount() beforehand.
    S dimensions(void* info, int64_t* out, size_t n) const { return at<S (*)(void*, int64_t*, size_t)>(62)(info, out, n); }
    S typeAndShape(void* value, void** out) const { return at<S (*)(void*, void**)>(65)(value, out); }
    S createCpuMemoryInfo(int allocator, int memType, void** out) const { return at<S (*)(int, int, void**)>(69)(allocator, memType, out); }
    S allocatorFree(void* alloc, void* p) const { return at<S (*)(void*, void*)>(76)(alloc, p); }
    S defaultAllocator(void** out) const { return at<S (*)(void**)>(78)(out); }
    void releaseStatus(void* st) const { at<void (*)(void*)>(93)(st); }
    void releaseSession(void* s) const { at<void (*)(void*)>(95)(s); }
    void releaseValue(void* v) const { at<void (*)(void*)>(96)(v); }
    void releaseTypeInfo(void* i) const { at<void (*)(void*)>(98)(i); }
    void releaseTypeAndShape(void* i) const { at<void (*)(void*)>(99)(i); }
    void releaseSessionOptions(void* o) const { at<void (*)(void*)>(100)(o); }
    S modelMetadata(void* s, void** out) const { return at<S (*)(void*, void**)>(111)(s, out); }
    S lookupMetadata(void* md, void* alloc, const char* key, char** out) const
    {
        return at<S (*)(void*, void*, const char*, char**)>(116)(md, alloc, key, out);
    }
    void releaseMetadata(void* md) const { at<void (*)(void*)>(118)(md); }
    // names, buffers and lengths are parallel arrays of count entries. The call changes the
    // options object, so it has to come before the session is created from it.
    S addExternalInitializersFromMemory(void* o, const char* const* names, char* const* buffers, const size_t* lengths,
                                        size_t count) const
    {
        return at<S (*)(void*, const char* const*, char* const*, const size_t*, size_t)>(279)(o, names, buffers, lengths, count);
    }
};

}  // namespace orv
