#pragma once
// Whether a call carries audio only or video too.

namespace bw {

enum class CallKind { audio, video };

}  // namespace bw
