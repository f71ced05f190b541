/*
 * Gathers facts about one media file into a VideoMeta along two routes that meet in condense().
 * probe() runs the external program and hands its standard output to parse(); probeInProcess()
 * reads the file through LibAV and builds a JSONObject of the same shape itself. Because
 * condense() sees only the report, the keys and value forms written by streamReport() have to stay
 * in step with what condense() looks up. The text helpers answer a missing or malformed field with
 * an empty text or zero, so such a field does not cost the caller the rest of the result.
 */
#include "metadata/FFprobe.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include <memory>

#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/LibAV.hpp"

namespace ferrow::FFprobe {

namespace {

// An optional "+" or "-" and one or more ASCII digits, within 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view t) {
    if (t.empty()) return std::nullopt;
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    // One sign at most has been removed by now, so "+-5", "1.0" and " 7" all fail here on their
    // first non-digit.
    for (char c : t) {
        if (!ASCII::isDigit(c)) return std::nullopt;
    }
    // Parse the magnitude as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive: "-9223372036854775808" passes,
        // "-9223372036854775809" does not.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // Unsigned subtraction wraps where a signed negation could overflow: for magnitude 5 it
        // gives 2^64 - 5, which converts to -5.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Plain decimal or exponent notation, with an optional sign.
std::optional<double> floatNumber(std::string_view t) {
    // from_chars accepts a leading minus but no plus.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // The form is checked by hand first because from_chars would also accept words such as "inf"
    // and "nan".
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < t.size() && ASCII::isDigit(t[i])) { ++i; ++digits; }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && ASCII::isDigit(t[i])) { ++i; ++digits; }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && ASCII::isDigit(t[i])) { ++i; ++expDigits; }
        // An exponent mark without digits, as in "1e", makes the whole text invalid; it is not
        // read as 1.
        if (expDigits == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ptr != t.data() + t.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as strtod gives.
        return std::strtod(std::string(t).c_str(), nullptr);
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// A missing key and a value that is not a string both give an empty text. A bare JSON number is
// therefore not seen here; fields that may be numbers go through intLike() or durationText().
std::string textOf(const JSONObject& o, std::string_view key) {
    if (const JSONValue* v = o.get(key); v != nullptr) {
        if (const std::string* s = v->stringValue()) return *s;
    }
    return {};
}

// A text with n separators gives n + 1 pieces, so the result has at least one and condense() can
// call front() on it unchecked. "30//1" gives "30", "" and "1".
std::vector<std::string> splitKeepingEmpty(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = s.find(sep, start);
        out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

// Accepts seconds as text or as a number and drops the fraction: "3725.9" gives "01:02:05". Hours
// do not wrap into days, so 360000 gives "100:00:00".
std::string durationText(const JSONValue* v) {
    std::optional<double> seconds;
    if (v != nullptr) {
        if (const std::string* s = v->stringValue()) seconds = floatNumber(*s);
        else if (auto i = v->intValue()) seconds = static_cast<double>(*i);
        else if (auto d = v->doubleValue()) seconds = *d;
    }
    // Not positive, not a number, or beyond a 64-bit count of seconds: empty.
    if (!seconds || !(*seconds > 0) || !(*seconds < 9223372036854775808.0)) return {};
    // The range check has to come before this cast, since converting a double outside the 64-bit
    // range is undefined. NaN is stopped there too, because it fails every comparison.
    const auto s = static_cast<std::int64_t>(*seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s % 3600) / 60), static_cast<long long>(s % 60));
    return buf;
}

// A text without a slash is returned as it stands. A fraction is worked out to three decimals and
// shortened: "30000/1001" gives "29.970", then "29.97". A zero denominator, as in "0/0", gives an
// empty text.
std::string frameRateText(const std::string& rate) {
    if (rate.find('/') == std::string::npos) return rate;
    const auto pieces = splitKeepingEmpty(rate, '/');
    if (pieces.size() != 2) return {};
    const auto num = wholeNumber(pieces[0]);
    const auto den = wholeNumber(pieces[1]);
    if (!num || !den || *den == 0) return {};
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(*num) / static_cast<double>(*den));
    // Zeros are stripped before the point, and the point stops that loop: "100.000" becomes "100."
    // and then "100", not "1".
    std::string out = buf;
    while (!out.empty() && out.back() == '0') out.pop_back();
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// More lenient than frameRateText(): empty or unreadable pieces are skipped, and what counts is
// that exactly two numbers remain. "24000/1001" gives about 23.976; a text without a slash or with
// a zero divisor gives 0.
double ratio(const std::string& text) {
    std::vector<double> numbers;
    for (const std::string& piece : splitKeepingEmpty(text, '/')) {
        if (piece.empty()) continue;
        if (auto d = floatNumber(piece)) numbers.push_back(*d);
    }
    if (numbers.size() != 2 || numbers[1] == 0) return 0;
    return numbers[0] / numbers[1];
}

// Integer division drops the remainder, so "128999" gives "128" and "999" gives "0".
std::string kilobits(const std::string& text) {
    const auto n = wholeNumber(text);
    if (!n) return {};
    return std::to_string(*n / 1000);
}

// Zero is what condense() passes for an absent or unreadable count, so it shows as nothing. A
// count without a name here, such as 4, is shown in digits.
std::string channelsText(std::int64_t n) {
    switch (n) {
        case 0: return {};
        case 1: return "Mono";
        case 2: return "Stereo";
        case 6: return "5.1";
        case 8: return "7.1";
        default: return std::to_string(n);
    }
}

}  // namespace

std::optional<std::string> locate() { return locate(ToolSearch::forProcess("ffprobe")); }

std::optional<std::string> locate(const ToolSearch& search) { return search.find("ffprobe"); }

std::optional<std::int64_t> intLike(const JSONValue* value) {
    if (value == nullptr) return std::nullopt;
    if (auto i = value->intValue()) return *i;
    if (auto b = value->boolValue()) return *b ? 1 : 0;
    if (auto d = value->doubleValue()) {
        const double t = std::trunc(*d);
        // The upper bound is exclusive because 2^63 is exact as a double but one too large for the
        // result, while -2^63 still fits. The test must precede the cast, which is undefined
        // outside that range.
        if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(t);
    }
    if (const std::string* s = value->stringValue()) return wholeNumber(*s);
    return std::nullopt;
}

// An empty object still counts as a report: "{}" gives a VideoMeta with nothing filled in, so a
// result alone does not prove that any stream was found.
std::optional<VideoMeta> parse(std::string_view json) {
    const auto root = JSONValue::parse(json);
    if (!root || !root->isObject()) return std::nullopt;
    return condense(*root->objectValue());
}

VideoMeta condense(const JSONObject& top) {
    JSONObject format;
    if (const JSONValue* f = top.get("format"); f != nullptr && f->isObject()) format = *f->objectValue();
    // These point into `top` and are valid only as long as it is. The format object is a copy
    // instead, so that a missing one can stand as an empty object.
    std::vector<const JSONObject*> streams;
    if (const JSONValue* s = top.get("streams"); s != nullptr && s->isArray()) {
        for (const JSONValue& item : *s->arrayValue()) {
            // One entry that is not an object discards the whole list, including streams already
            // collected. The format fields are still filled.
            if (!item.isObject()) {
                streams.clear();
                break;
            }
            streams.push_back(item.objectValue());
        }
    }
    const JSONObject* video = nullptr;
    const JSONObject* audio = nullptr;
    for (const JSONObject* s : streams) {
        const std::string type = textOf(*s, "codec_type");
        // The first stream of each type in report order wins; a second audio track, for example,
        // is ignored.
        if (type == "video" && video == nullptr) video = s;
        if (type == "audio" && audio == nullptr) audio = s;
    }

    VideoMeta m;
    const std::string formatName = textOf(format, "format_name");
    // ffprobe names a demuxer that serves several formats by a comma-separated list; "mov,mp4,m4a"
    // is kept as "mov".
    if (!formatName.empty()) m.containerFormat = splitKeepingEmpty(formatName, ',').front();
    m.durationStr = durationText(format.get("duration"));
    const std::string containerBitRate = textOf(format, "bit_rate");

    if (video != nullptr) {
        m.videoCodec = textOf(*video, "codec_name");
        m.colorSpace = textOf(*video, "color_space");
        m.pixelFormat = textOf(*video, "pix_fmt");
        const auto w = intLike(video->get("width"));
        const auto h = intLike(video->get("height"));
        if (w && h && *w != 0 && *h != 0) m.frameSize = std::to_string(*w) + "x" + std::to_string(*h);
        const std::string rFrameRate = textOf(*video, "r_frame_rate");
        m.averageFPS = ratio(textOf(*video, "avg_frame_rate"));
        m.nominalFPS = ratio(rFrameRate);
        m.frameRate = frameRateText(rFrameRate);
        const std::string streamBitRate = textOf(*video, "bit_rate");
        // The container's rate covers the other streams as well, so it is used only when the video
        // has none. The choice looks at emptiness alone: a stream rate that is present but not a
        // whole number gives an empty result, not the container's.
        m.videoBitRate = kilobits(streamBitRate.empty() ? containerBitRate : streamBitRate);
    }
    if (audio != nullptr) {
        m.audioCodec = textOf(*audio, "codec_name");
        m.audioSampleRate = textOf(*audio, "sample_rate");
        m.audioChannels = channelsText(intLike(audio->get("channels")).value_or(0));
        m.audioBitRate = kilobits(textOf(*audio, "bit_rate"));
        const std::string bits = textOf(*audio, "bits_per_raw_sample");
        if (!bits.empty()) m.audioSampleType = bits + "Int";
    }
    return m;
}

std::optional<VideoMeta> probe(const std::string& file, const std::string& ffprobe) {
    // Only an absolute or "./" path is surely a plain file to ffprobe: a
    // relative name could read as an option ("-x") or a protocol ("concat:").
    const std::string arg = (!file.empty() && file.front() == '/') ? file : "./" + file;
    const ProcessResult r = ProcessRunner::run(
        ffprobe, {"-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", arg}, kTimeout);
    if (r.timedOut || r.status != 0) return std::nullopt;
    return parse(r.stdoutText);
}

namespace {

// snprintf would cut a longer text at 63 characters. The one use, a duration in seconds with six
// decimals, stays near twenty.
std::string printed(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Left as an unevaluated fraction so that ratio() and frameRateText() parse the same form on both
// routes.
std::string rational(AVRational q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

// One stream as ffprobe's JSON writer shows it; fields ffprobe leaves out
// by default (its "optional" ones: an unknown codec, an unspecified colour
// space, a bit rate it does not know) are left out here too.
JSONObject streamReport(const LibAV& av, const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    JSONObject o;
    if (const AVCodecDescriptor* cd = av.avcodec_descriptor_get(par->codec_id)) o.set("codec_name", std::string(cd->name));
    if (const char* type = av.av_get_media_type_string(par->codec_type)) o.set("codec_type", std::string(type));
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        o.set("width", par->width);
        o.set("height", par->height);
        // `format` is a plain int whose meaning depends on the media type, so this cast holds only
        // in the video branch.
        if (const char* pix = av.av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) o.set("pix_fmt", std::string(pix));
        const char* space = av.av_color_space_name(par->color_space);
        if (space && par->color_space != AVCOL_SPC_UNSPECIFIED) o.set("color_space", std::string(space));
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Written as text because condense() reads it with textOf(), which ignores numbers; the
        // channel count is read with intLike() and can stay a number.
        o.set("sample_rate", std::to_string(par->sample_rate));
        o.set("channels", par->ch_layout.nb_channels);
    }
    o.set("r_frame_rate", rational(stream->r_frame_rate));
    o.set("avg_frame_rate", rational(stream->avg_frame_rate));
    // A zero written out would be a non-empty text, and condense() would then show "0" instead of
    // falling back to the container's rate.
    if (par->bit_rate > 0) o.set("bit_rate", std::to_string(par->bit_rate));
    // For the same reason a zero is left out: it would come out as "0Int".
    if (par->bits_per_raw_sample > 0) o.set("bits_per_raw_sample", std::to_string(par->bits_per_raw_sample));
    return o;
}

}  // namespace

std::optional<VideoMeta> probeInProcess(const std::string& file) {
    const std::shared_ptr<const LibAV> av = LibAV::use();
    if (!av) return std::nullopt;
    // The level is kept inside the library, so a freshly loaded copy starts at its default again
    // and it has to be set on each call.
    av->av_log_set_level(AV_LOG_QUIET);
    // The file protocol by name: a path is never read as another protocol
    // ("concat:", "pipe:") or an option.
    const std::string url = "file:" + file;
    AVFormatContext* raw = nullptr;
    if (av->avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    // Declared after `av` and so destroyed before it: the deleter calls through the library table,
    // which must still be loaded. Ownership starts only here because a failed open leaves no
    // context to close.
    const std::unique_ptr<AVFormatContext, LibAV::FormatClose> format(raw, LibAV::FormatClose{av.get()});
    // Reads ahead into the streams to fill in what the file header leaves open, such as frame
    // rates, so it has to run before they are reported.
    if (av->avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;

    JSONArray streams;
    for (unsigned i = 0; i < raw->nb_streams; ++i) streams.emplace_back(streamReport(*av, raw->streams[i]));
    JSONObject formatReport;
    if (raw->iformat && raw->iformat->name) formatReport.set("format_name", std::string(raw->iformat->name));
    // The duration counts in units of AV_TIME_BASE, a millionth of a second: 12500000 is written
    // as "12.500000", which condense() turns into "00:00:12".
    if (raw->duration != AV_NOPTS_VALUE)
        formatReport.set("duration", printed("%f", static_cast<double>(raw->duration) / AV_TIME_BASE));
    if (raw->bit_rate > 0) formatReport.set("bit_rate", std::to_string(raw->bit_rate));
    JSONObject report;
    report.set("streams", std::move(streams));
    report.set("format", std::move(formatReport));
    return condense(report);
}

}  // namespace ferrow::FFprobe
