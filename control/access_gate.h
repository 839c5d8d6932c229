// Whether the page hosting the control may script it: decided once, when the container first hands the
// control its site.

#pragma once

#include <windows.h>
#include <oleidl.h>

#include <vector>

#include "origin.h"

namespace veyra::control {

using update::Origin;
using update::ParseOrigin;
using update::ParseOriginList;

// The origins whose pages may script the control: the value "AllowedSiteDomains" of the system's
// settings key (a string or multi-string of addresses, see ParseOriginList), else the update service's
// own three. A value that names no origin allows none.
std::vector<Origin> AllowedSiteOrigins();

// The most windows the opener chain may hold; a longer chain is refused, as a page could make an
// endless one.
constexpr int kMaxOpenerChain = 255;

// True when the site offers no browser (an in-process host, no page), or when the page's address and
// the container's moniker give one allowed origin and every top window of the opener chain is on an
// allowed origin. Anything the page's objects fail to answer refuses.
bool PageMayScript(IOleClientSite* site, const std::vector<Origin>& allowed);

} // namespace veyra::control
