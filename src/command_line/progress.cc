#include "command_line/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace txtsieve {

namespace {

// Longer page names are cut at the front, so the line stays on one terminal
// row and "\r" can still take it back.
constexpr std::size_t kNameWidth = 40;

// A name may hold escape sequences: control characters (C0, DEL, and the C1
// controls as UTF-8 encodes them, C2 80 to C2 9F) show as '?'.
std::string shown(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80;
        if (c1) ++i;
        text += byte < 0x20 || byte == 0x7F || c1 ? '?' : name[i];
    }
    return text;
}

std::string shortened(std::string_view raw) {
    const std::string text = shown(raw);
    const std::string_view name = text;
    if (name.size() <= kNameWidth) return text;
    std::size_t from = name.size() - (kNameWidth - 3);
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;  // whole UTF-8
    return "..." + std::string(name.substr(from));
}

std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

ProgressLine::ProgressLine(Sink sink, Clock clock)
    : sink_(std::move(sink)), clock_(std::move(clock)), start_(clock_()), last_draw_(start_) {}

void ProgressLine::page_started(std::string_view name) {
    const std::lock_guard<std::mutex> hold(lock_);
    name_ = name;
    draw_if_due();
}

void ProgressLine::page_done(std::uint64_t bytes_read) {
    const std::lock_guard<std::mutex> hold(lock_);
    ++pages_;
    bytes_ += bytes_read;
    draw_if_due();
}

void ProgressLine::failure(std::string_view line) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Blank the status line first: the message may be shorter than it.
    if (drawn_size_ > 0) {
        std::string text(1, '\r');
        text.append(drawn_size_, ' ');
        text += '\r';
        text += line;
        sink_(text);
    } else {
        sink_(line);
    }
    drawn_size_ = 0;
    last_draw_ = clock_();
    drawn_ = true;
    draw(status(true));
}

void ProgressLine::finish() {
    const std::lock_guard<std::mutex> hold(lock_);
    draw(status(false) + "\n");
}

// "12 pages  3.4 MB  1.2 MB/s  0:03  d/a.htm"; MB are 10^6 bytes.
std::string ProgressLine::status(bool with_name) const {
    const auto elapsed = clock_() - start_;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double megabytes = static_cast<double>(bytes_) / 1e6;
    char counts[96];
    std::snprintf(counts, sizeof counts, "%llu page%s  %.1f MB  %.1f MB/s  ", static_cast<unsigned long long>(pages_),
                  pages_ == 1 ? "" : "s", megabytes, seconds > 0 ? megabytes / seconds : 0.0);
    std::string text = counts + elapsed_text(elapsed);
    if (with_name && !name_.empty()) text += "  " + shortened(name_);
    return text;
}

void ProgressLine::draw(std::string text) {
    const std::size_t width = text.ends_with('\n') ? text.size() - 1 : text.size();
    // Blanks over what is left of a longer line before.
    if (width < drawn_size_) text.insert(width, drawn_size_ - width, ' ');
    drawn_size_ = width;
    sink_("\r" + text);
}

void ProgressLine::draw_if_due() {
    const auto now = clock_();
    if (drawn_ && now - last_draw_ < kInterval) return;
    last_draw_ = now;
    drawn_ = true;
    draw(status(true));
}

ProgressLine::Sink fd_sink(int fd) {
    return [fd](std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    };
}

}  // namespace txtsieve
