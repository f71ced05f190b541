#include "metadata/clock/VideoFrames.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace ferrow {

namespace {

constexpr int kLargestSide = 1920;

struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

}  // namespace

struct VideoFrames::State {
    std::unique_ptr<AVFormatContext, FormatClose> format;
    std::unique_ptr<AVCodecContext, CodecFree> codec;
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    int stream = -1;
    double timeBase = 0;
    bool drained = false;
    bool primed = false;
    FramePtr current;  // the last frame handed out or passed
    FramePtr pending;  // the next frame, decoded ahead

    double secondsOf(const AVFrame* f) const {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        return pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(pts) * timeBase;
    }

    // The next decoded frame, or none at the end or on an error.
    FramePtr next() {
        FramePtr frame(av_frame_alloc());
        for (;;) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == 0) return frame;
            if (got == AVERROR_EOF) return nullptr;
            if (got != AVERROR(EAGAIN)) return nullptr;
            if (drained) return nullptr;
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                drained = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

    std::optional<GrayImage> gray(const AVFrame* f) const {
        if (f->width <= 0 || f->height <= 0) return std::nullopt;
        const double scale = std::min(1.0, static_cast<double>(kLargestSide) / std::max(f->width, f->height));
        const int w = std::max(1, static_cast<int>(std::lround(f->width * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(f->height * scale)));
        SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                         AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
        if (!sws) return std::nullopt;
        GrayImage image;
        image.width = w;
        image.height = h;
        image.pixels.resize(static_cast<std::size_t>(w) * h);
        uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {w, 0, 0, 0};
        const int rows = sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
        sws_freeContext(sws);
        if (rows != h) return std::nullopt;
        return image;
    }
};

VideoFrames::VideoFrames(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoFrames::VideoFrames(VideoFrames&&) noexcept = default;
VideoFrames& VideoFrames::operator=(VideoFrames&&) noexcept = default;
VideoFrames::~VideoFrames() = default;

std::optional<VideoFrames> VideoFrames::open(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);
    auto state = std::make_unique<State>();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    state->format.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    const AVCodec* decoder = nullptr;
    state->stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (state->stream < 0 || !decoder) return std::nullopt;
    AVStream* stream = raw->streams[state->stream];
    state->timeBase = av_q2d(stream->time_base);
    state->codec.reset(avcodec_alloc_context3(decoder));
    if (!state->codec || avcodec_parameters_to_context(state->codec.get(), stream->codecpar) < 0) return std::nullopt;
    state->codec->thread_count = 2;
    if (avcodec_open2(state->codec.get(), decoder, nullptr) < 0) return std::nullopt;
    return VideoFrames(std::move(state));
}

double VideoFrames::duration() const {
    const AVFormatContext* f = state_->format.get();
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0) return static_cast<double>(f->duration) / AV_TIME_BASE;
    const AVStream* s = f->streams[state_->stream];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return static_cast<double>(s->duration) * state_->timeBase;
    return std::numeric_limits<double>::quiet_NaN();
}

std::optional<VideoFrames::Frame> VideoFrames::frameAt(double seconds) {
    State& s = *state_;
    if (!s.primed) {
        s.primed = true;
        s.current = s.next();
        if (s.current) s.pending = s.next();
    }
    while (s.pending && s.secondsOf(s.pending.get()) <= seconds) {
        s.current = std::move(s.pending);
        s.pending = s.next();
    }
    if (!s.current) return std::nullopt;
    std::optional<GrayImage> image = s.gray(s.current.get());
    if (!image) return std::nullopt;
    return Frame{std::move(*image), s.secondsOf(s.current.get())};
}

}  // namespace ferrow
