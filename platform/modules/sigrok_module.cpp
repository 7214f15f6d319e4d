// linelab-sigrok.so: sigrok sessions, their metadata in libsigrok's words.
//
// The zip is written here as it goes, each chunk once: libsigrok's own
// output rewrites the whole zip for every chunk, and a general compressor
// (zlib, libdeflate) spends ten times the run's own time on a long run's
// samples. Those repeat the sample before them almost everywhere, so each
// chunk is deflated as copies from one sample back and literals, in the
// fixed codes; the check sums come from libdeflate.
#include <libdeflate.h>
#include <libsigrok/libsigrok.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/modules/sigrok_api.h"

namespace modules {

namespace {

// Deflate (RFC 1951) with copies from `distance` bytes back only.
class RepeatDeflater {
public:
    explicit RepeatDeflater(unsigned distance) {
        // Finds the last distance code whose base is not above the distance. For 6 that is code 4,
        // with base 5 and one extra bit of value 1.
        int code = 0;
        while (code + 1 < 30 && kDistanceBase[code + 1] <= distance) ++code;
        distance_ = distance;
        // Huffman codes go out from their top bit and extra bits from their lowest, so only the
        // code is reversed. Distance 6 gives 00100 with 1 above it, 36 in 6 bits.
        distance_bits_ = reversed(static_cast<uint32_t>(code), 5) | (distance - kDistanceBase[code]) << 5;
        distance_length_ = 5 + static_cast<int>(kDistanceExtra[code]);
        longest_copy_ = reversed(0xc5, 8) | static_cast<uint64_t>(distance_bits_) << 8;  // symbol 285, no extra bits
        for (unsigned byte = 0; byte < 256; ++byte) {
            // The fixed codes give bytes 0 to 143 eight bits from 0x30, and 144 to 255 nine bits
            // from 0x190. They are reversed once here, so that literal() is a plain lookup.
            literal_length_[byte] = byte < 144 ? 8 : 9;
            literal_bits_[byte] = reversed(byte < 144 ? 0x30u + byte : 0x190u + (byte - 144u), literal_length_[byte]);
        }
    }

    // Replaces *out with one complete deflate stream. With distance 1, 1000 equal bytes become one
    // literal and copies of 258, 258, 258 and 225: 75 bits with the header and end code, so 10
    // bytes.
    void compress(const uint8_t* data, std::size_t size, std::string* out) {
        out_ = out;
        out_->clear();
        put(0b011, 3);  // the last block, fixed codes
        std::size_t i = 0;
        while (i < size) {
            // The first `distance_` bytes have nothing that far before them and go out as
            // literals; looking back from them would read ahead of the data.
            std::size_t same = i >= distance_ ? repeated(data, i, size) : 0;
            if (same < kMinCopy) {
                literal(data[i++]);
                continue;
            }
            i += same;
            while (same > 0) {
                // A run is cut so that no rest shorter than 3 is left, as no copy can express one.
                // A run of 259 goes out as 256 and 3, not 258 and 1; one of 261 as 258 and 3.
                std::size_t length = same <= kMaxCopy ? same : same - kMaxCopy < kMinCopy ? same - kMinCopy : kMaxCopy;
                copy(static_cast<unsigned>(length));
                same -= length;
            }
        }
        huffman(0, 7);  // end of block
        // Zero bits fill up the last byte. This also leaves pending_ and filled_ at zero, so the
        // next compress() starts on a byte boundary.
        if (filled_ > 0) put(0, 8 - filled_ % 8);
    }

private:
    // The shortest and longest copy that deflate can express.
    static constexpr std::size_t kMinCopy = 3, kMaxCopy = 258;
    // Entry n belongs to symbol 257 + n: the shortest length it stands for, and below, how many
    // extra bits are added to that. Length 258 has its own symbol, so the one before it is used up
    // to 257.
    static constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr unsigned kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                   33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr unsigned kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

    static uint32_t reversed(uint32_t code, int length) {
        uint32_t r = 0;
        for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
        return r;
    }

    // How many bytes from `at` equal the ones `distance_` before them.
    std::size_t repeated(const uint8_t* data, std::size_t at, std::size_t size) const {
        // The compared stretches may overlap, as a deflate copy may read bytes it has just
        // produced. One sample can thus be repeated for a run much longer than the distance.
        std::size_t j = at;
        for (; j + 8 <= size; j += 8) {
            uint64_t here, before;
            std::memcpy(&here, data + j, 8);
            std::memcpy(&before, data + j - distance_, 8);
            // On a little-endian machine the lowest differing bit lies in the first differing
            // byte: a first difference at bit 26 means that 3 more bytes were equal.
            if (here != before) return j - at + static_cast<std::size_t>(__builtin_ctzll(here ^ before) / 8);
        }
        while (j < size && data[j] == data[j - distance_]) ++j;
        return j - at;
    }

    void put(uint64_t bits, int count) {
        // Bits collect from the low end, and fewer than 8 are left over between calls. The longest
        // piece put at once is 26 bits, a full copy with the largest distance, so 64 bits are
        // ample.
        pending_ |= bits << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_->push_back(static_cast<char>(pending_ & 0xff));
            pending_ >>= 8;
            filled_ -= 8;
        }
    }

    void huffman(uint32_t code, int length) { put(reversed(code, length), length); }

    void literal(uint8_t byte) { put(literal_bits_[byte], literal_length_[byte]); }

    void copy(unsigned length) {
        // Long runs are made mostly of full copies, so their bits are prepared once in the
        // constructor and put in one go.
        if (length == kMaxCopy) {
            put(longest_copy_, 8 + distance_length_);
            return;
        }
        int code = 28;
        while (kLengthBase[code] > length) --code;
        unsigned symbol = 257u + static_cast<unsigned>(code);
        // Symbols 256 to 279 have 7-bit codes from 0, and those from 280 have 8-bit codes from
        // 0xc0. Length 225 is symbol 283, code 0xc3, then 30 in five extra bits over its base of
        // 195.
        if (symbol < 280) huffman(symbol - 256u, 7);
        else huffman(0xc0u + (symbol - 280u), 8);
        put(length - kLengthBase[code], static_cast<int>(kLengthExtra[code]));
        put(distance_bits_, distance_length_);
    }

    std::string* out_ = nullptr;
    uint64_t pending_ = 0;
    int filled_ = 0;
    std::size_t distance_ = 1;
    // The distance code and its extra bits as they go out, the same for every copy, with their
    // count in distance_length_.
    uint32_t distance_bits_ = 0;
    int distance_length_ = 5;
    uint64_t longest_copy_ = 0;
    uint32_t literal_bits_[256];
    int literal_length_[256];
};

// A zip written front to back, never sought in (a FIFO takes it too): each
// entry's sizes and check sum are known before its header; Zip64 where the
// directory's place or its number of entries outgrows the plain fields.
class ZipStream {
public:
    explicit ZipStream(int fd) : fd_(fd) {}

    // Writes one entry and notes its directory record for finish(). With `deflated` null the data
    // is stored as it is; otherwise `data` is still needed for the check sum and the size, which
    // describe the unpacked bytes.
    bool add(const std::string& name, const void* data, std::size_t size, const std::string* deflated) {
        const uint32_t crc = libdeflate_crc32(0, data, size);
        const std::size_t stored = deflated ? deflated->size() : size;
        const uint16_t method = deflated ? 8 : 0;
        // An offset equal to the limit counts as far too, since that value in the plain field
        // means "look in the Zip64 field".
        const bool far = offset_ >= kFar32;
        std::string header;
        u32(&header, 0x04034b50);
        u16(&header, 20);
        u16(&header, 0);
        u16(&header, method);
        u16(&header, 0);     // 00:00
        u16(&header, 0x21);  // 1980-01-01, the same in every file
        u32(&header, crc);
        u32(&header, static_cast<uint32_t>(stored));
        u32(&header, static_cast<uint32_t>(size));
        u16(&header, static_cast<uint16_t>(name.size()));
        u16(&header, 0);
        header += name;

        u32(&directory_, 0x02014b50);
        u16(&directory_, 0x0300 | 45);  // made on Unix
        u16(&directory_, far ? 45 : 20);
        // Skips the local header's signature and version, 6 bytes, and takes the 20 up to the
        // sizes. Changing the order of the header's fields changes the directory too.
        directory_.append(header, 6, 20);  // flags to sizes, as in the local header
        u16(&directory_, static_cast<uint16_t>(name.size()));
        // The Zip64 field is 12 bytes: a tag and a length of 2 each, then the 8-byte offset.
        u16(&directory_, far ? 12 : 0);
        u16(&directory_, 0);
        u16(&directory_, 0);
        u16(&directory_, 0);
        // The Unix mode sits in the upper half: a regular file, readable by all and writable by
        // its owner.
        u32(&directory_, 0100644u << 16);
        u32(&directory_, far ? 0xffffffffu : static_cast<uint32_t>(offset_));
        directory_ += name;
        if (far) {
            u16(&directory_, 0x0001);
            u16(&directory_, 8);
            u64(&directory_, offset_);
        }
        ++entries_;
        // The directory record above had to take offset_ before this, as write() moves it on.
        return write(header.data(), header.size()) && write(deflated ? deflated->data() : data, stored);
    }

    bool finish() {
        // Both are taken before anything is written, since the directory's own bytes move offset_
        // on as well.
        const uint64_t start = offset_, size = directory_.size();
        std::string end;
        if (entries_ >= 0xffff || start >= kFar32) {
            // The Zip64 end record follows the directory directly, and the locator after it needs
            // its place. With the directory at 1000 and 200 bytes long, that is 1200.
            const uint64_t record = start + size;
            u32(&end, 0x06064b50);
            // The size of the rest of this record, without its signature and this field.
            u64(&end, 44);
            u16(&end, 0x0300 | 45);
            u16(&end, 45);
            u32(&end, 0);
            u32(&end, 0);
            u64(&end, entries_);
            u64(&end, entries_);
            u64(&end, size);
            u64(&end, start);
            u32(&end, 0x07064b50);
            u32(&end, 0);
            u64(&end, record);
            u32(&end, 1);
        }
        u32(&end, 0x06054b50);
        u16(&end, 0);
        u16(&end, 0);
        // Held at the largest value the field takes, which sends a reader to the Zip64 record for
        // the real number.
        u16(&end, static_cast<uint16_t>(std::min<uint64_t>(entries_, 0xffff)));
        u16(&end, static_cast<uint16_t>(std::min<uint64_t>(entries_, 0xffff)));
        u32(&end, static_cast<uint32_t>(size));
        u32(&end, static_cast<uint32_t>(std::min<uint64_t>(start, kFar32)));
        u16(&end, 0);
        return write(directory_.data(), directory_.size()) && write(end.data(), end.size());
    }

    int error_number() const { return error_number_; }

private:
    static constexpr uint64_t kFar32 = 0xffffffffu;

    // Zip fields are little-endian; they are put together byte by byte here, whatever the
    // machine's own order.
    static void u16(std::string* s, uint16_t v) {
        s->push_back(static_cast<char>(v & 0xff));
        s->push_back(static_cast<char>(v >> 8));
    }
    static void u32(std::string* s, uint32_t v) {
        u16(s, static_cast<uint16_t>(v & 0xffff));
        u16(s, static_cast<uint16_t>(v >> 16));
    }
    static void u64(std::string* s, uint64_t v) {
        u32(s, static_cast<uint32_t>(v & 0xffffffffu));
        u32(s, static_cast<uint32_t>(v >> 32));
    }

    bool write(const void* data, std::size_t size) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            // A write may take just a part, so the loop goes on from where it stopped. An
            // interrupted call is repeated, and a result of 0 counts as EIO, since it sets no
            // errno and would loop forever.
            ssize_t n = ::write(fd_, at, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_number_ = n < 0 ? errno : EIO;
                return false;
            }
            at += n;
            size -= static_cast<std::size_t>(n);
            offset_ += static_cast<uint64_t>(n);
        }
        return true;
    }

    int fd_;
    // Counts the bytes written through this object, not the descriptor's position, so that the
    // zip's places are known without seeking.
    uint64_t offset_ = 0;
    uint64_t entries_ = 0;
    std::string directory_;
    int error_number_ = 0;
};

// Builds the session's key file in memory. Two logic channels and one analogue one give probe1,
// probe2 and analog3, and the names of the chunk files must use the same numbers.
std::string metadata(const std::vector<std::string>& logic, const std::vector<std::string>& analog, unsigned unit,
                     uint64_t samplerate) {
    GKeyFile* meta = g_key_file_new();
    const char* device = "device 1";
    g_key_file_set_string(meta, "global", "sigrok version", sr_package_version_string_get());
    // Without logic channels there are no logic-1-N files to point to, so this key and the unit
    // size are left out.
    if (!logic.empty()) g_key_file_set_string(meta, device, "capturefile", "logic-1");
    g_key_file_set_integer(meta, device, "total probes", static_cast<int>(logic.size()));
    char* rate = sr_samplerate_string(samplerate);
    g_key_file_set_string(meta, device, "samplerate", rate);
    // The rate's text, like the key file's below, is allocated by the library and must be freed
    // here; `bytes` keeps a copy.
    g_free(rate);
    g_key_file_set_integer(meta, device, "total analog", static_cast<int>(analog.size()));
    // An analogue channel's number follows the logic ones'.
    for (std::size_t i = 0; i < logic.size(); ++i)
        g_key_file_set_string(meta, device, ("probe" + std::to_string(i + 1)).c_str(), logic[i].c_str());
    for (std::size_t i = 0; i < analog.size(); ++i)
        g_key_file_set_string(meta, device, ("analog" + std::to_string(logic.size() + i + 1)).c_str(),
                              analog[i].c_str());
    if (!logic.empty()) g_key_file_set_integer(meta, device, "unitsize", static_cast<int>(unit));
    gsize length = 0;
    gchar* text = g_key_file_to_data(meta, &length, nullptr);
    std::string bytes(text, length);
    g_free(text);
    g_key_file_free(meta);
    return bytes;
}

// Joins the two parts: a chunk is packed into deflated_, then handed to the zip under its numbered
// name. Calls go open(), then the chunks in order, then end(). The descriptor stays the caller's
// to close.
class Writer : public SrzipWriter {
public:
    Writer(int fd, std::size_t logic_channels, std::size_t analog_channels, unsigned unit)
        : zip_(fd), first_analog_(logic_channels + 1), analog_channels_(analog_channels), logic_(unit),
          analog_(sizeof(float)) {}

    // The metadata goes through the logic deflater, since its stream is valid for any bytes: text
    // that repeats little simply comes out as literals.
    bool open(const std::string& meta) {
        // The reader looks for "version" stored, as libsigrok writes it.
        return zip_.add("version", "2", 1, nullptr) && add("metadata", meta.data(), meta.size(), logic_);
    }

    bool logic(const uint8_t* samples, std::size_t bytes) override {
        // Chunks count from 1, and the analogue files that follow take the number set here.
        ++chunk_;
        return add("logic-1-" + std::to_string(chunk_), samples, bytes, logic_);
    }

    bool analog(std::size_t channel, const float* volts, uint32_t count) override {
        // Nothing is written for a channel that was not announced. With no earlier write error,
        // error_number() then gives EIO.
        if (channel >= analog_channels_) return false;
        // Without logic channels, analogue channel 0 opens each chunk, so it must come before the
        // others or they would carry the previous chunk's number.
        if (first_analog_ == 1 && channel == 0) ++chunk_;  // no logic chunk numbered this one
        return add("analog-1-" + std::to_string(first_analog_ + channel) + "-" + std::to_string(chunk_), volts,
                   count * sizeof(float), analog_);
    }

    bool end() override { return zip_.finish(); }

    int error_number() const override { return zip_.error_number() ? zip_.error_number() : EIO; }

private:
    bool add(const std::string& name, const void* data, std::size_t size, RepeatDeflater& deflater) {
        deflater.compress(static_cast<const uint8_t*>(data), size, &deflated_);
        return zip_.add(name, data, size, &deflated_);
    }

    ZipStream zip_;
    // The number of the first analogue channel, one after the logic ones; 1 means that there are
    // no logic channels.
    std::size_t first_analog_;
    std::size_t analog_channels_;
    RepeatDeflater logic_;   // copies of the sample before
    RepeatDeflater analog_;  // of the volts before
    // Used again for each entry; its bytes hold until the next compress().
    std::string deflated_;
    std::size_t chunk_ = 0;
};

std::unique_ptr<SrzipWriter> open_srzip(int fd, const std::vector<std::string>& logic,
                                        const std::vector<std::string>& analog, unsigned unit, uint64_t samplerate,
                                        int* error_number) {
    auto writer = std::make_unique<Writer>(fd, logic.size(), analog.size(), unit);
    if (!writer->open(metadata(logic, analog, unit, samplerate))) {
        *error_number = writer->error_number();
        // The writer goes, but the descriptor stays open and may already hold part of the header.
        return nullptr;
    }
    return writer;
}

const SigrokApi kApi{open_srzip};

}  // namespace

}  // namespace modules

// The name and version exported here are compared before the interface is used, so a change to
// SigrokApi or SrzipWriter needs a new version in kSigrokModule.
LINELAB_MODULE_ENTRY(modules::kSigrokModule, modules::kApi);
