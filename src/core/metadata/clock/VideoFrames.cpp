/*
 * Opens a media file through LibAV and hands out the frame on show at a given time as a grey
 * picture. open sets up the demuxer and decoder in State; from then on State::next decodes one
 * frame after another, and frameAt moves along them, keeping the current frame and one decoded
 * ahead. Nothing seeks backwards, so callers should ask for rising times. An object that open
 * returns has a format, an open decoder and a valid stream index, which the other methods use
 * without testing.
 */
#include "metadata/clock/VideoFrames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "metadata/LibAV.hpp"

namespace ferrow {

namespace {

// Longer side of the pictures handed out, in pixels; smaller frames are not enlarged.
constexpr int kLargestSide = 1920;

// The library's functions are reached through the LibAV object, so each deleter carries a pointer
// to it. The free functions want the address of a pointer and clear it, which here is only the
// deleter's own copy.
struct CodecFree {
    const LibAV* av = nullptr;
    void operator()(AVCodecContext* c) const { av->avcodec_free_context(&c); }
};
struct FrameFree {
    const LibAV* av = nullptr;
    void operator()(AVFrame* f) const { av->av_frame_free(&f); }
};
struct PacketFree {
    const LibAV* av = nullptr;
    void operator()(AVPacket* p) const { av->av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

}  // namespace

struct VideoFrames::State {
    explicit State(std::shared_ptr<const LibAV> libraries) : av(std::move(libraries)) {}

    // First, so that it is let go last: every object below is the libraries'.
    const std::shared_ptr<const LibAV> av;
    // The initialisers here and below read av, which is another reason why it must stay the first
    // member.
    std::unique_ptr<AVFormatContext, LibAV::FormatClose> format{nullptr, LibAV::FormatClose{av.get()}};
    std::unique_ptr<AVCodecContext, CodecFree> codec{nullptr, CodecFree{av.get()}};
    std::unique_ptr<AVPacket, PacketFree> packet{av->av_packet_alloc(), PacketFree{av.get()}};
    int stream = -1;
    double timeBase = 0;
    // Set once the input has ended and the decoder was told so; when the decoder then asks for
    // more, there is nothing left to give.
    bool drained = false;
    bool primed = false;
    // Both start empty with a deleter that has no library; assigning a frame from next() brings
    // the right deleter along.
    FramePtr current;  // the last frame handed out or passed
    FramePtr pending;  // the next frame, decoded ahead

    // Prefers the decoder's best estimate to the plain pts; a frame with neither counts as 0 s.
    double secondsOf(const AVFrame* f) const {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        return pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(pts) * timeBase;
    }

    // The next decoded frame, or none at the end or on an error.
    FramePtr next() {
        FramePtr frame(av->av_frame_alloc(), FrameFree{av.get()});
        for (;;) {
            // Asks the decoder first and reads a packet only when it wants input, because one
            // packet may yield no frame or several.
            const int got = av->avcodec_receive_frame(codec.get(), frame.get());
            if (got == 0) return frame;
            if (got == AVERROR_EOF) return FramePtr(nullptr, FrameFree{av.get()});
            if (got != AVERROR(EAGAIN)) return FramePtr(nullptr, FrameFree{av.get()});
            if (drained) return FramePtr(nullptr, FrameFree{av.get()});
            const int read = av->av_read_frame(format.get(), packet.get());
            // A read error is treated like the end of the file: the null packet makes the decoder
            // give up the frames it still holds.
            if (read < 0) {
                drained = true;
                av->avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) av->avcodec_send_packet(codec.get(), packet.get());
            // Needed for packets of other streams as well, since each read hands over a reference
            // that must be released before the next.
            av->av_packet_unref(packet.get());
        }
    }

    std::optional<GrayImage> gray(const AVFrame* f) const {
        if (f->width <= 0 || f->height <= 0) return std::nullopt;
        // Scales by the longer side and keeps the proportions: 3840 × 2160 gets a factor of 0.5
        // and becomes 1920 × 1080.
        const double scale = std::min(1.0, static_cast<double>(kLargestSide) / std::max(f->width, f->height));
        const int w = std::max(1, static_cast<int>(std::lround(f->width * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(f->height * scale)));
        SwsContext* sws = av->sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                         AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
        if (!sws) return std::nullopt;
        GrayImage image;
        image.width = w;
        image.height = h;
        image.pixels.resize(static_cast<std::size_t>(w) * h);
        uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
        // A stride equal to the width gives rows without padding, as GrayImage requires.
        int strides[4] = {w, 0, 0, 0};
        const int rows = av->sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
        av->sws_freeContext(sws);
        if (rows != h) return std::nullopt;
        return image;
    }
};

VideoFrames::VideoFrames(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the class, because destroying the state needs the full State type.
VideoFrames::VideoFrames(VideoFrames&&) noexcept = default;
VideoFrames& VideoFrames::operator=(VideoFrames&&) noexcept = default;
VideoFrames::~VideoFrames() = default;

std::optional<VideoFrames> VideoFrames::open(const std::string& path) {
    std::shared_ptr<const LibAV> libraries = LibAV::use();
    if (!libraries) return std::nullopt;
    // Stays valid after the move below, as the state then holds the same library object.
    const LibAV& av = *libraries;
    av.av_log_set_level(AV_LOG_QUIET);
    auto state = std::make_unique<State>(std::move(libraries));
    AVFormatContext* raw = nullptr;
    if (av.avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    // Handed to the state at once, so that the returns below close the input.
    state->format.reset(raw);
    if (av.avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    const AVCodec* decoder = nullptr;
    state->stream = av.av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (state->stream < 0 || !decoder) return std::nullopt;
    AVStream* stream = raw->streams[state->stream];
    state->timeBase = av_q2d(stream->time_base);
    state->codec.reset(av.avcodec_alloc_context3(decoder));
    if (!state->codec || av.avcodec_parameters_to_context(state->codec.get(), stream->codecpar) < 0) return std::nullopt;
    state->codec->thread_count = 2;
    if (av.avcodec_open2(state->codec.get(), decoder, nullptr) < 0) return std::nullopt;
    return VideoFrames(std::move(state));
}

double VideoFrames::duration() const {
    const AVFormatContext* f = state_->format.get();
    // The container's length counts in AV_TIME_BASE units, the stream's in its own time base. With
    // neither known the result is NaN, which callers must test for.
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0) return static_cast<double>(f->duration) / AV_TIME_BASE;
    const AVStream* s = f->streams[state_->stream];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return static_cast<double>(s->duration) * state_->timeBase;
    return std::numeric_limits<double>::quiet_NaN();
}

std::optional<VideoFrames::Frame> VideoFrames::frameAt(double seconds) {
    State& s = *state_;
    // Decoding begins with the first request, not in open.
    if (!s.primed) {
        s.primed = true;
        s.current = s.next();
        if (s.current) s.pending = s.next();
    }
    // Stops at the last frame that begins at or before the time asked for: with frames at 0, 0.04
    // and 0.08 s, a request for 0.05 gives the one at 0.04. An earlier time than before gets the
    // current frame again, and a time past the end gets the last one.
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
