/*
 * Wraps one LAME encoder that turns 8 kHz mono samples into a constant-rate MP3 stream. The caller
 * writes the bytes from Encode and Flush to a file itself; Close then saves the tag frame in
 * memory and frees the encoder, and FinishFile puts that frame at the start of the file. The order
 * is Encode, Flush, Close, FinishFile, with flushed_ and tag_ carrying the state from step to
 * step.
 */
#include "platform/mp3_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <new>

#include "platform/env.h"

namespace yr {

namespace {

lame_t Lame(void *p) {
    return static_cast<lame_t>(p);
}

// LAME's own rule for a buffer that always holds the output of n samples.
size_t OutputBound(size_t samples) {
    // For a chunk of 576 samples this is 720 + 7200 = 7920 bytes.
    return samples * 5 / 4 + 7200;
}

}  // namespace

std::unique_ptr<Mp3Stream> Mp3Stream::Open(int16_t kbps) {
    std::unique_ptr<Mp3Stream> s(new (std::nothrow) Mp3Stream);
    if (!s) return nullptr;
    lame_t g = lame_init();
    if (g == nullptr) return nullptr;
    // Stored at once, so the destructor frees the encoder on a later failure return.
    s->lame_ = g;
    const int rate = std::clamp<int>(kbps, kMinKbps, kMaxKbps);
    lame_set_in_samplerate(g, 8000);
    lame_set_out_samplerate(g, 8000);
    lame_set_num_channels(g, 1);
    lame_set_mode(g, MONO);
    lame_set_VBR(g, vbr_off);
    lame_set_brate(g, rate);
    lame_set_bWriteVbrTag(g, 1);
    // No ID3 tag may come first, since FinishFile expects the placeholder frame at offset 0.
    lame_set_write_id3tag_automatic(g, 0);
    if (lame_init_params(g) < 0) return nullptr;
    // Read back after lame_init_params, which settles the values really used.
    s->kbps_ = lame_get_brate(g);
    s->samples_per_chunk_ = static_cast<size_t>(lame_get_framesize(g));
    s->output_buffer_size_ = OutputBound(s->samples_per_chunk_);
    return s;
}

Mp3Stream::~Mp3Stream() {
    Close();
}

bool Mp3Stream::Encode(const int16_t *in, size_t n, uint8_t *out, size_t *out_bytes) {
    *out_bytes = 0;
    // The output buffer is sized for one chunk, so a larger n is refused.
    if (lame_ == nullptr || flushed_ || n > samples_per_chunk_) return false;
    const int got = lame_encode_buffer(Lame(lame_), in, nullptr, static_cast<int>(n), out,
                                       static_cast<int>(output_buffer_size_));
    if (got < 0) return false;
    *out_bytes = static_cast<size_t>(got);
    return true;
}

bool Mp3Stream::Flush(uint8_t *out, size_t *out_bytes) {
    *out_bytes = 0;
    if (lame_ == nullptr || flushed_) return false;
    const int got = lame_encode_flush(Lame(lame_), out, static_cast<int>(output_buffer_size_));
    if (got < 0) return false;
    flushed_ = true;
    *out_bytes = static_cast<size_t>(got);
    return true;
}

void Mp3Stream::Close() {
    if (lame_ == nullptr) return;
    // Without a flush the tag's totals would not be final, so none is kept.
    if (flushed_) {
        // The frame can only be had while the encoder lives.
        const size_t need = lame_get_lametag_frame(Lame(lame_), nullptr, 0);
        tag_.resize(need);
        if (need > 0 && lame_get_lametag_frame(Lame(lame_), tag_.data(), need) != need)
            tag_.clear();
    }
    lame_close(Lame(lame_));
    lame_ = nullptr;
}

bool Mp3Stream::FinishFile(const char *path) {
    if (!flushed_) return false;
    if (tag_.empty()) return true;
    std::unique_ptr<File> f = GetEnv()->Open(path, OpenMode::kOpenExisting);
    // A file shorter than the tag cannot contain the placeholder.
    if (!f || f->Size() < static_cast<int64_t>(tag_.size())) return false;
    return f->Seek(0) && f->Write(tag_.data(), tag_.size()) == static_cast<int64_t>(tag_.size());
}

}  // namespace yr
