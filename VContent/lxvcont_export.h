#pragma once

// The content library exports its classes whole and its plain functions through this macro.
#define LXVCONT_API __attribute__((visibility("default")))
