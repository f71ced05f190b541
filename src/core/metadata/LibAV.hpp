#pragma once
// FFmpeg's libraries (libavutil, libavcodec, libavformat, libswscale),
// loaded while a step reads clips with them. Linked into the program, they
// and the several dozen codec, network and graphics libraries they pull in
// would stay resident for the whole life of the process, some 20 MB of it
// for a card run that touches them in one step. Loaded here, they are let go
// again when the last holder of them does.
//
// A step that reads many clips holds one LibAV for all of them; each reader
// takes its own too (LibAV::use shares the loaded one), so the libraries
// stay loaded for as long as any of their objects live.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace ferrow {

class LibAV {
public:
    // The libraries: those already loaded by another holder, or loaded now.
    // None when a library or one of its entry points is missing; `error`
    // then receives the loader's reason.
    static std::shared_ptr<const LibAV> use(std::string* error = nullptr);

    LibAV(const LibAV&) = delete;
    LibAV& operator=(const LibAV&) = delete;
    ~LibAV();

    // The entry points used, under their own names.
    decltype(&::av_log_set_level) av_log_set_level = nullptr;
    decltype(&::av_get_media_type_string) av_get_media_type_string = nullptr;
    decltype(&::av_get_pix_fmt_name) av_get_pix_fmt_name = nullptr;
    decltype(&::av_color_space_name) av_color_space_name = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::avcodec_descriptor_get) avcodec_descriptor_get = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::avformat_open_input) avformat_open_input = nullptr;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
    decltype(&::avformat_close_input) avformat_close_input = nullptr;
    decltype(&::av_find_best_stream) av_find_best_stream = nullptr;
    decltype(&::av_read_frame) av_read_frame = nullptr;
    decltype(&::sws_getContext) sws_getContext = nullptr;
    decltype(&::sws_scale) sws_scale = nullptr;
    decltype(&::sws_freeContext) sws_freeContext = nullptr;

    // Closes a format context these libraries opened (a unique_ptr's deleter).
    struct FormatClose {
        const LibAV* av = nullptr;
        void operator()(AVFormatContext* f) const { av->avformat_close_input(&f); }
    };

private:
    LibAV() = default;
    // The libraries in the order they are loaded; let go in reverse.
    void* handles_[4] = {};
};

}  // namespace ferrow
