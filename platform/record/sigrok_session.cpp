#include "platform/record/sigrok_session.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#ifdef LINELAB_NO_SIGROK
// A build without libsigrok (the static guest launcher): F.sr is refused at once.
namespace record {
struct SigrokSession::Library {};
SigrokSession::SigrokSession() = default;
SigrokSession::~SigrokSession() = default;
bool SigrokSession::open(const std::string& path, std::string* error) {
    *error = cannot_write(path, ENOTSUP);
    return false;
}
void SigrokSession::start(const std::vector<std::string>&, const std::vector<bool>&, uint64_t) {}
void SigrokSession::fill_to(uint64_t) {}
void SigrokSession::set_level(int, bool) {}
void SigrokSession::set_value(int, double) {}
bool SigrokSession::finish(uint64_t, std::string*) { return false; }
}  // namespace record
#else
#include <libsigrok/libsigrok.h>

namespace record {

namespace {

constexpr size_t kBlock = 1 << 18;  // samples per packet: libsigrok rewrites the zip for each
constexpr char kSuffix[] = ".sr.part";

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Beside the target where that folder can be written (libzip then replaces
// the scratch through a temporary of its own there), else in TMPDIR.
int create_scratch(const std::string& target, std::string* scratch) {
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string& folder : {folder_of(target), std::string(tmp && *tmp ? tmp : "/tmp")}) {
        std::string pattern = folder + "/.linelab-XXXXXX" + kSuffix;
        int fd = mkostemps(pattern.data(), sizeof kSuffix - 1, O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        *scratch = pattern;
        return 0;
    }
    return errno ? errno : EIO;
}

bool read_whole(const std::string& path, std::string* bytes) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes->append(buffer, n);
    bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

}  // namespace

struct SigrokSession::Library {
    sr_dev_inst* device = nullptr;  // libsigrok offers no way to free a user device
    const sr_output* output = nullptr;
    std::vector<sr_channel*> analog_channels;
    bool ended = false;

    bool send(int type, const void* payload) {
        sr_datafeed_packet packet{static_cast<uint16_t>(type), payload};
        GString* text = nullptr;
        int status = sr_output_send(output, &packet, &text);
        if (text) g_string_free(text, TRUE);
        return status == SR_OK;
    }
    ~Library() {
        if (output) sr_output_free(output);
    }
};

SigrokSession::SigrokSession() : lib_(std::make_unique<Library>()) {}

SigrokSession::~SigrokSession() {
    lib_.reset();
    drop_scratch();
}

bool SigrokSession::open(const std::string& path, std::string* error) {
    if (!out_.open(path, error)) return false;
    int e = create_scratch(out_.path(), &scratch_);
    if (e != 0) {
        out_.discard();
        *error = cannot_write(path, e);
        return false;
    }
    track_temporary(scratch_.c_str());
    return true;
}

void SigrokSession::start(const std::vector<std::string>& names, const std::vector<bool>& analogue, uint64_t samplerate) {
    int logic = 0, analog = 0;
    for (bool a : analogue) {
        logic_index_.push_back(a ? -1 : logic);
        analog_index_.push_back(a ? analog : -1);
        (a ? analog : logic)++;
    }
    // A power of two: sigrok's reader takes the file in 64 KiB pieces, whole samples each.
    size_t unit = 1;
    while (unit * 8 < static_cast<size_t>(logic)) unit *= 2;
    levels_.assign(logic ? unit : 0, 0);
    values_.assign(static_cast<size_t>(analog), 0.0f);
    logic_block_.resize(kBlock * levels_.size());
    analog_block_.assign(static_cast<size_t>(analog), std::vector<float>(kBlock));

    const sr_output_module* srzip = sr_output_find(const_cast<char*>("srzip"));
    if (!srzip) return fail(ENOSYS);
    lib_->device = sr_dev_inst_user_new("LineLab", "simulated PC", nullptr);
    // Logic channels first, by the bit they have in a sample; then the analogue ones.
    for (size_t id = 0; id < names.size(); ++id)
        if (logic_index_[id] >= 0) sr_dev_inst_channel_add(lib_->device, logic_index_[id], SR_CHANNEL_LOGIC, names[id].c_str());
    for (size_t id = 0; id < names.size(); ++id)
        if (analog_index_[id] >= 0)
            sr_dev_inst_channel_add(lib_->device, logic + analog_index_[id], SR_CHANNEL_ANALOG, names[id].c_str());
    for (GSList* l = sr_dev_inst_channels_get(lib_->device); l; l = l->next) {
        auto* ch = static_cast<sr_channel*>(l->data);
        if (ch->type == SR_CHANNEL_ANALOG) lib_->analog_channels.push_back(ch);
    }
    lib_->output = sr_output_new(srzip, nullptr, lib_->device, scratch_.c_str());
    if (!lib_->output) return fail(EIO);

    sr_datafeed_header header{1, {0, 0}};  // a fixed start, so that the same run gives the same file
    sr_config rate{SR_CONF_SAMPLERATE, g_variant_new_uint64(samplerate)};
    GSList config{&rate, nullptr};
    sr_datafeed_meta meta{&config};
    bool ok = lib_->send(SR_DF_HEADER, &header) && lib_->send(SR_DF_META, &meta);
    g_variant_unref(rate.data);
    if (!ok) fail(EIO);
}

void SigrokSession::fail(int error_number) {
    if (errno_ == 0) errno_ = error_number;
}

void SigrokSession::set_level(int id, bool level) {
    int bit = logic_index_[id];
    if (bit < 0) return;
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (level) levels_[bit / 8] |= mask;
    else levels_[bit / 8] &= static_cast<uint8_t>(~mask);
}

void SigrokSession::set_value(int id, double volts) {
    if (analog_index_[id] >= 0) values_[analog_index_[id]] = static_cast<float>(volts);
}

void SigrokSession::fill_to(uint64_t sample) {
    if (errno_ != 0) return;
    const size_t unit = levels_.size();
    while (filled_ < sample) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(sample - filled_, kBlock - in_block_));
        uint8_t* at = logic_block_.data() + in_block_ * unit;
        if (unit == 1) std::memset(at, levels_[0], n);
        else
            for (size_t i = 0; i < n; ++i) std::memcpy(at + i * unit, levels_.data(), unit);
        for (size_t a = 0; a < values_.size(); ++a)
            std::fill_n(analog_block_[a].begin() + static_cast<std::ptrdiff_t>(in_block_), n, values_[a]);
        in_block_ += n;
        filled_ += n;
        if (in_block_ == kBlock) send_block();
    }
}

void SigrokSession::send_block() {
    if (in_block_ == 0 || errno_ != 0) return;
    sr_datafeed_logic logic{in_block_ * levels_.size(), static_cast<uint16_t>(levels_.size()), logic_block_.data()};  // length in bytes
    if (!levels_.empty() && !lib_->send(SR_DF_LOGIC, &logic)) fail(EIO);
    for (size_t a = 0; a < analog_block_.size() && errno_ == 0; ++a) {
        sr_analog_encoding encoding{};
        encoding.unitsize = sizeof(float);
        encoding.is_signed = TRUE;
        encoding.is_float = TRUE;
        encoding.digits = 4;
        encoding.is_digits_decimal = TRUE;
        encoding.scale = {1, 1};
        encoding.offset = {0, 1};
        GSList channels{lib_->analog_channels[a], nullptr};
        sr_analog_meaning meaning{SR_MQ_VOLTAGE, SR_UNIT_VOLT, static_cast<sr_mqflag>(0), &channels};
        sr_analog_spec spec{4};
        sr_datafeed_analog analog{analog_block_[a].data(), static_cast<uint32_t>(in_block_), &encoding, &meaning, &spec};
        if (!lib_->send(SR_DF_ANALOG, &analog)) fail(EIO);
    }
    in_block_ = 0;
}

bool SigrokSession::finish(uint64_t end, std::string* error) {
    fill_to(end);
    send_block();
    if (errno_ == 0 && !lib_->send(SR_DF_END, nullptr)) fail(EIO);
    lib_.reset();  // the zip is complete once the output is freed
    std::string bytes;
    if (errno_ == 0 && !read_whole(scratch_, &bytes)) fail(errno ? errno : EIO);
    drop_scratch();
    if (errno_ != 0) {
        out_.discard();
        *error = cannot_write(out_.path(), errno_);
        return false;
    }
    return out_.commit(bytes, error);
}

void SigrokSession::drop_scratch() {
    if (scratch_.empty()) return;
    forget_tracked_temporary(scratch_.c_str());
    ::unlink(scratch_.c_str());
    scratch_.clear();
}

}  // namespace record
#endif  // LINELAB_NO_SIGROK
