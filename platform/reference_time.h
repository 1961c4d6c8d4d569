// Reference time (100 ns units) as a small value class.
#pragma once

#include <windows.h>
#include <dshow.h>

#ifndef MAX_TIME
// The guard keeps a definition that an earlier header has already made.
#define MAX_TIME 0x7FFFFFFFFFFFFFFFLL
#endif

class CRefTime {
public:
    REFERENCE_TIME m_time;

    CRefTime() : m_time(0) {}
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}

    // Lets a CRefTime stand wherever a REFERENCE_TIME is expected, so comparisons and sums work on
    // the plain 64-bit count: CRefTime(10000) + 5 is the integer 10005, not a CRefTime.
    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator=(REFERENCE_TIME rt)
    {
        m_time = rt;
        return *this;
    }
    CRefTime& operator+=(const CRefTime& rt)
    {
        m_time += rt.m_time;
        return *this;
    }
    CRefTime& operator-=(const CRefTime& rt)
    {
        m_time -= rt.m_time;
        return *this;
    }
    // Whole milliseconds, rounded towards zero.
    LONG Millisecs() const { return LONG(m_time / 10000); }
    REFERENCE_TIME GetUnits() const { return m_time; }
};
