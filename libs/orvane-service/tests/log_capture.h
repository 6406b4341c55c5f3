#pragma once
// Captures what this library logs from construction on.
#include <string>
#include <vector>

#include <orvane/log/log_sink.h>
#include <orvane/log/logging.h>

namespace orvane::service::test {

class LogCapture {
public:
    LogCapture() : receiver_((log::init_logging(false), log::installed_log_sink()->subscribe())) {}

    // Messages logged under `target`, in order.
    std::vector<std::string> messages(std::string_view target) {
        while (auto record = receiver_.try_recv()) records_.push_back(std::move(*record));
        std::vector<std::string> out;
        for (const auto& record : records_) {
            if (record.target() == target) out.push_back(record.message());
        }
        return out;
    }

private:
    log::LogReceiver receiver_;
    std::vector<log::LogRecord> records_;
};

}  // namespace orvane::service::test
