#pragma once

// One opened shared library (dlopen), closed when the owner goes. Header-only
// and free of Qt, so the native libraries can use it without linking the core.

#include <dlfcn.h>

#include <string>
#include <utility>

namespace orv {

class DynamicLibrary {
public:
    DynamicLibrary() = default;

    // dlopen(path, flags); on failure the result is not open and error() holds
    // dlerror()'s text.
    static DynamicLibrary open(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL)
    {
        DynamicLibrary lib;
        dlerror();
        lib.handle_ = dlopen(path.c_str(), flags);
        if (!lib.handle_) {
            const char* why = dlerror();
            lib.error_ = why ? why : "unknown error";
        }
        return lib;
    }

    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_))
    {
    }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
            error_ = std::move(other.error_);
        }
        return *this;
    }
    ~DynamicLibrary() { close(); }

    bool isOpen() const { return handle_ != nullptr; }
    explicit operator bool() const { return isOpen(); }
    void* handle() const { return handle_; }
    // Why the last open or lookup failed; empty after a success.
    const std::string& error() const { return error_; }

    // The symbol as T (a function pointer or void*), or null when it is missing.
    template <typename T>
    T symbol(const char* name)
    {
        if (!handle_) {
            error_ = "library not open";
            return nullptr;
        }
        dlerror();
        void* address = dlsym(handle_, name);
        if (!address) {
            const char* why = dlerror();
            error_ = why ? why : std::string("undefined symbol: ") + name;
            return nullptr;
        }
        error_.clear();
        return reinterpret_cast<T>(address);
    }

    // Gives up ownership: the library stays loaded for the rest of the process.
    void* release() { return std::exchange(handle_, nullptr); }

    void close()
    {
        if (handle_)
            dlclose(std::exchange(handle_, nullptr));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace orv
