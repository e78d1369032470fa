#pragma once

#include <functional>

#include <QtGlobal>

// Milliseconds of a steady clock, wrapping at 2^32 like the system tick count. Differences taken
// in unsigned arithmetic stay right across the wrap.
quint32 GetTickCount();

namespace rillview {

// Replaces the clock GetTickCount reads, so tests can step time by hand; an empty function
// restores the steady clock.
void SetTickCountSource(std::function<quint32()> source);

} // namespace rillview
