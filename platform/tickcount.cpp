/*
 * Supplies a wrapping 32-bit millisecond count, taken from one process-wide replaceable function
 * when that is set and from the steady clock otherwise.
 */
#include "platform/tickcount.h"

#include <chrono>
#include <utility>

namespace {

std::function<quint32()>& TickCountSource() {
    static std::function<quint32()> source;
    return source;
}

quint32 SteadyMilliseconds() {
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    // Only the low 32 bits are kept: 4294967297 ms comes out as 1.
    return static_cast<quint32>(static_cast<quint64>(milliseconds.count()));
}

} // namespace

quint32 GetTickCount() {
    const auto& source = TickCountSource();
    return source ? source() : SteadyMilliseconds();
}

namespace rillview {

void SetTickCountSource(std::function<quint32()> source) {
    TickCountSource() = std::move(source);
}

} // namespace rillview
