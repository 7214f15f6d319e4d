// linelab-sigrok.so: sigrok sessions through libsigrok.
#include <libsigrok/libsigrok.h>

#include <cerrno>

#include "platform/modules/sigrok_api.h"

namespace modules {

namespace {

class Writer : public SrzipWriter {
public:
    ~Writer() override {
        if (output_) sr_output_free(output_);
    }

    bool open(const sr_output_module* srzip, const std::string& path, const std::vector<std::string>& logic,
              const std::vector<std::string>& analog, uint64_t samplerate) {
        device_ = sr_dev_inst_user_new("LineLab", "simulated PC", nullptr);
        for (std::size_t i = 0; i < logic.size(); ++i)
            sr_dev_inst_channel_add(device_, static_cast<int>(i), SR_CHANNEL_LOGIC, logic[i].c_str());
        for (std::size_t i = 0; i < analog.size(); ++i)
            sr_dev_inst_channel_add(device_, static_cast<int>(logic.size() + i), SR_CHANNEL_ANALOG, analog[i].c_str());
        for (GSList* l = sr_dev_inst_channels_get(device_); l; l = l->next) {
            auto* ch = static_cast<sr_channel*>(l->data);
            if (ch->type == SR_CHANNEL_ANALOG) analog_channels_.push_back(ch);
        }
        output_ = sr_output_new(srzip, nullptr, device_, path.c_str());
        if (!output_) return false;
        sr_datafeed_header header{1, {0, 0}};  // a fixed start, so that the same run gives the same file
        sr_config rate{SR_CONF_SAMPLERATE, g_variant_new_uint64(samplerate)};
        GSList config{&rate, nullptr};
        sr_datafeed_meta meta{&config};
        bool ok = send(SR_DF_HEADER, &header) && send(SR_DF_META, &meta);
        g_variant_unref(rate.data);
        return ok;
    }

    bool logic(const uint8_t* samples, std::size_t bytes, unsigned unit) override {
        sr_datafeed_logic logic{bytes, static_cast<uint16_t>(unit), const_cast<uint8_t*>(samples)};
        return send(SR_DF_LOGIC, &logic);
    }

    bool analog(std::size_t channel, const float* volts, uint32_t count) override {
        sr_analog_encoding encoding{};
        encoding.unitsize = sizeof(float);
        encoding.is_signed = TRUE;
        encoding.is_float = TRUE;
        encoding.digits = 4;
        encoding.is_digits_decimal = TRUE;
        encoding.scale = {1, 1};
        encoding.offset = {0, 1};
        GSList channels{analog_channels_[channel], nullptr};
        sr_analog_meaning meaning{SR_MQ_VOLTAGE, SR_UNIT_VOLT, static_cast<sr_mqflag>(0), &channels};
        sr_analog_spec precision{4};
        sr_datafeed_analog packet{const_cast<float*>(volts), count, &encoding, &meaning, &precision};
        return send(SR_DF_ANALOG, &packet);
    }

    bool end() override { return send(SR_DF_END, nullptr); }

private:
    bool send(int type, const void* payload) {
        sr_datafeed_packet packet{static_cast<uint16_t>(type), payload};
        GString* text = nullptr;
        int status = sr_output_send(output_, &packet, &text);
        if (text) g_string_free(text, TRUE);
        return status == SR_OK;
    }

    sr_dev_inst* device_ = nullptr;  // libsigrok offers no way to free a user device
    const sr_output* output_ = nullptr;
    std::vector<sr_channel*> analog_channels_;
};

std::unique_ptr<SrzipWriter> open_srzip(const std::string& path, const std::vector<std::string>& logic,
                                        const std::vector<std::string>& analog, uint64_t samplerate,
                                        int* error_number) {
    const sr_output_module* srzip = sr_output_find(const_cast<char*>("srzip"));
    if (!srzip) {
        *error_number = ENOSYS;
        return nullptr;
    }
    auto writer = std::make_unique<Writer>();
    if (!writer->open(srzip, path, logic, analog, samplerate)) {
        *error_number = EIO;
        return nullptr;
    }
    return writer;
}

const SigrokApi kApi{open_srzip};

}  // namespace

}  // namespace modules

LINELAB_MODULE_ENTRY(modules::kSigrokModule, modules::kApi);
