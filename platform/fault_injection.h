// Internal side of the test hooks: what platform operations call to honour
// injected faults and to keep the live-object counts that
// sw::test::liveObjects() reports, and the traffic counts. Every platform object (device, texture,
// surface, vertex buffer, effect, buffer) registers itself while it exists
// and reports each public reference it gains or loses.
#pragma once

#include "platform/test_hooks.h"

namespace sw::test::detail {

// Counts one call of `op` and says whether an armed fault makes it fail.
// Call it once per operation, before the operation changes anything.
bool shouldFail(Op op);

// An object came into being holding `references` public references
// (normally 1), or went away; its remaining references leave with it.
void registerObject(long references = 1);
void unregisterObject(long remainingReferences = 0);

// A public reference was gained or released on a live object.
void addReference();
void dropReference();

// A device read and wrote these many bytes (see sw::test::deviceTraffic).
void addTraffic(long long bytesRead, long long bytesWritten);

// A device service was begun or ended.
void registerService();
void unregisterService();

} // namespace sw::test::detail
