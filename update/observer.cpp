// What a step of the flow tells by default: nothing.

#include "update_core.h"

namespace veyra::update {

Observer::~Observer() = default;
void Observer::OnPhase(Phase) {}
void Observer::OnScanning(const std::string&) {}
void Observer::OnProductFound(tkProduct*, bool) {}
void Observer::OnUpdatesBaseUrl(const std::string&) {}
void Observer::OnAborted() {}

} // namespace veyra::update
