#include "fees/fee_reply.hpp"

#include <string>

namespace vexarin::fees {

std::string_view fee_source_text(FeeSource source) {
    return source == FeeSource::simulation ? "simulation" : "settings";
}

core::OrderedJson fee_breakdown_reply(const SourcedFees& fees) {
    core::OrderedJson reply(fees.breakdown);
    reply["fee_source"] = std::string(fee_source_text(fees.source));
    reply["measured_at"] = fees.measured_at ? core::OrderedJson(*fees.measured_at) : core::OrderedJson(nullptr);
    return reply;
}

}  // namespace vexarin::fees
