// The identity a walk gives a stream key, for tests that feed the stream
// report observations of their own: a program stream's, or with ts the
// fixed-PID transport walk's (base name "Out", no option set). Each is kept
// for the whole test program, as a sink slot keeps it for a run.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "mpeg/stream_identity.h"

namespace fixtures {

inline const tollvik::StreamIdentity& identityOf(std::uint32_t key, bool ts = false) {
    static std::map<std::pair<std::uint32_t, bool>, tollvik::StreamIdentity> identities;
    auto [it, inserted] = identities.try_emplace({key, ts});
    if (inserted) {
        tollvik::KeyRules rules;
        rules.baseName = "Out";
        rules.transportStream = ts;
        it->second = tollvik::identifyKey(key, rules);
    }
    return it->second;
}

}  // namespace fixtures
