#pragma once

#include "windef.h"

WINBASEAPI INT WINAPI SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DATE* pvtime);
WINBASEAPI INT WINAPI VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME lpSystemTime);
WINBASEAPI INT WINAPI DosDateTimeToVariantTime(USHORT wDosDate, USHORT wDosTime, DATE* pvtime);
WINBASEAPI INT WINAPI VariantTimeToDosDateTime(DATE vtime, USHORT* pwDosDate, USHORT* pwDosTime);
