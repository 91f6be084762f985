#pragma once
// The fieldsim site that the record, replay and capture tests poll: device 1 cycles through good
// polls, an exception, a refused spell and a close at a register; device 2 goes silent from a
// register once and answers with an exception code of its own later.

namespace testkit {

inline constexpr const char* kFaultySite = R"({"devices": [
  {"moving": true, "script": [{"repeat": 2}, {"exception-from": 60}, {"refuse": 750}, {"repeat": 2},
                              {"close-at": 55}], "then": "cycle"},
  {"moving": true, "script": [{"repeat": 2}, {"silent-from": 70}, {"repeat": 2},
                              {"exception-from": 52, "exception-code": 6}]}
]})";

}  // namespace testkit
