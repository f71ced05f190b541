/*
 * Opens the four FFmpeg libraries at run time and fills a table of function pointers from them.
 * Holders share one table: use() finds it through a weak reference under a lock, and when the last
 * shared pointer goes, the destructor closes the libraries. The pointers are good only while a
 * holder lives, so objects made by the libraries must be released before that.
 */
#include "metadata/LibAV.hpp"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

extern "C" {
#include <libavutil/macros.h>
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define FERROW_LEAK_CHECKED 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define FERROW_LEAK_CHECKED 1
#endif
#ifdef FERROW_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace ferrow {

namespace {

// The libraries by the names this program was built against: their major
// version is their interface.
constexpr const char* kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};
// The values index both kLibraries and handles_, so their order has to match the list above.
enum Library { avutil, avcodec, avformat, swscale };

// Some of the libraries allocate at load time and never free it: unloaded,
// they leave it behind, some 12 KB each time (a step that reads many clips
// loads them once). Under the leak checker, those allocations are theirs,
// not leaks of this program.
void* openLibrary(const char* name) {
#ifdef FERROW_LEAK_CHECKED
    // Works until the end of this scope, so only what dlopen allocates is exempt from the check.
    __lsan::ScopedDisabler theirs;
#endif
    // RTLD_NOW resolves the functions at load time, so an unresolved symbol fails here and not at
    // a later call.
    return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

// dlerror() gives the latest message and clears it, so this has to be called right after the
// failure; the fallback serves when there is none.
std::string loaderError(const std::string& fallback) {
    const char* text = ::dlerror();
    return text ? std::string(text) : fallback;
}

}  // namespace

std::shared_ptr<const LibAV> LibAV::use(std::string* error) {
    static std::mutex lock;
    static std::weak_ptr<const LibAV> live;
    std::lock_guard<std::mutex> guard(lock);
    if (std::shared_ptr<const LibAV> held = live.lock()) return held;

    // The constructor is private, so make_shared cannot reach it. From here on an early return
    // runs the destructor, which closes the libraries opened so far and skips the null handles.
    std::shared_ptr<LibAV> loaded(new LibAV());
    for (int i = 0; i < 4; ++i) {
        // Local: nothing else in the process resolves against them.
        loaded->handles_[i] = openLibrary(kLibraries[i]);
        if (!loaded->handles_[i]) {
            if (error) *error = loaderError(std::string("cannot load ") + kLibraries[i]);
            return nullptr;
        }
    }
    bool missing = false;
    const auto bind = [&](auto& entry, Library from, const char* name) {
        using Entry = std::remove_reference_t<decltype(entry)>;
        entry = reinterpret_cast<Entry>(::dlsym(loaded->handles_[from], name));
        // Only the first missing name is reported. Binding goes on after it, and the check behind
        // the last bind rejects the whole table, so no caller receives one with a null entry.
        if (!entry && !missing) {
            missing = true;
            if (error) *error = loaderError(std::string(name) + " is missing from " + kLibraries[from]);
        }
    };
    bind(loaded->av_log_set_level, avutil, "av_log_set_level");
    bind(loaded->av_get_media_type_string, avutil, "av_get_media_type_string");
    bind(loaded->av_get_pix_fmt_name, avutil, "av_get_pix_fmt_name");
    bind(loaded->av_color_space_name, avutil, "av_color_space_name");
    bind(loaded->av_frame_alloc, avutil, "av_frame_alloc");
    bind(loaded->av_frame_free, avutil, "av_frame_free");
    bind(loaded->avcodec_descriptor_get, avcodec, "avcodec_descriptor_get");
    bind(loaded->avcodec_alloc_context3, avcodec, "avcodec_alloc_context3");
    bind(loaded->avcodec_free_context, avcodec, "avcodec_free_context");
    bind(loaded->avcodec_parameters_to_context, avcodec, "avcodec_parameters_to_context");
    bind(loaded->avcodec_open2, avcodec, "avcodec_open2");
    bind(loaded->avcodec_send_packet, avcodec, "avcodec_send_packet");
    bind(loaded->avcodec_receive_frame, avcodec, "avcodec_receive_frame");
    bind(loaded->av_packet_alloc, avcodec, "av_packet_alloc");
    bind(loaded->av_packet_free, avcodec, "av_packet_free");
    bind(loaded->av_packet_unref, avcodec, "av_packet_unref");
    bind(loaded->avformat_open_input, avformat, "avformat_open_input");
    bind(loaded->avformat_find_stream_info, avformat, "avformat_find_stream_info");
    bind(loaded->avformat_close_input, avformat, "avformat_close_input");
    bind(loaded->av_find_best_stream, avformat, "av_find_best_stream");
    bind(loaded->av_read_frame, avformat, "av_read_frame");
    bind(loaded->sws_getContext, swscale, "sws_getContext");
    bind(loaded->sws_scale, swscale, "sws_scale");
    bind(loaded->sws_freeContext, swscale, "sws_freeContext");
    if (missing) return nullptr;
    // Recorded only once the table is complete. After a failure `live` stays without a table, and
    // the next call tries to load again.
    live = loaded;
    return loaded;
}

LibAV::~LibAV() {
    for (int i = 3; i >= 0; --i)
        if (handles_[i]) ::dlclose(handles_[i]);
}

}  // namespace ferrow
