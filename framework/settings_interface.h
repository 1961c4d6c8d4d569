// ISettingsInterface: the filters' own interface for reading and writing their settings by name.
// This header stands alone (it needs only the Windows SDK), so applications can include it as is.
//
// Parameters of the filters:
//
//   Nerio Zemo Video Compare
//     "synchronisation"  int, default 0. Which frames are paired:
//                          0     every frame of input 1 gives one output frame, compared with the
//                                frame of input 2 shown at its start time (the one whose time span
//                                holds it, else the next one); when input 2 has not delivered it
//                                yet, the filter waits for it (at most two frame durations of
//                                input 1, at least 100 ms; not once input 2 has ended, nor when
//                                one thread delivers both inputs), then uses the latest frame it
//                                has, or an all-zero picture before the first (input 1 leads);
//                          1     the same with the inputs swapped (input 2 leads);
//                          other every frame of either input gives an output frame from the latest
//                                frame of each, once both have sent one (the first frame of each
//                                waits for the other's as above). Values of 2 and above give at
//                                most one per frame duration of input 1 by the frames' own times:
//                                a frame that starts less than one duration after the last
//                                output's start gives none (untimed frames: by the wall clock);
//                                the first output after the start and after a flush is always
//                                given, and at the end of the last input the latest pair is, if no
//                                output showed it. Values below 0 give every output (the property
//                                page writes 2).
//                        Each output frame carries the times and flags of the input frame that
//                        produced it. A change while streaming takes effect with the next frame;
//                        a frame sent before the change is not compared after it, nor a frame
//                        sent before a flush (a seek) of either input with one sent after it.
//                        Property-bag name "synchronisation", VT_INT.
//
//   Nerio Zemo RGB to YUV Converter
//     "invert"           bool, default true ("1"). When set, the output picture is upright
//                        whatever the row order of the RGB source; cleared, it comes out upside
//                        down. Property-bag name "orientation", VT_BOOL.
//     "colour"           int, default 0. The colour matrix and range of the output:
//                          0  analog YUV weights (U = 0.492 (B - Y), V = 0.877 (R - Y)), luma
//                             0..255, chroma centred on 128;
//                          1  BT.601, limited range (Y 16..235, Cb/Cr 16..240);
//                          2  BT.709, limited range;
//                          3  BT.601, full range (Y, Cb/Cr 0..255);
//                          4  BT.709, full range.
//                        Any other value is refused (SetParameter E_FAIL, IPropertyBag::Write
//                        E_INVALIDARG, IPersistStream::Load E_INVALIDARG) and the value kept.
//                        A change applies from the next frame. The output types the filter
//                        proposes state it (VIDEOINFOHEADER2 dwControlFlags: matrix, range,
//                        primaries and transfer function of the standard; nothing for 0), so a
//                        change while the input is connected changes the proposals.
//                        Property-bag name "colour", VT_INT.
//
// Values travel as narrow decimal text. Integers are read like atoi (leading white space,
// optional sign, digits up to the first other character; no digits give 0; out-of-range values
// saturate to the 32-bit limits). Booleans accept exactly "true" or "false" (case-sensitive);
// any other text is read as an integer and non-zero means true. Booleans read back as "0"/"1".
//
// The same objects persist their settings through IPersistStream (the raw values back to back:
// 4 bytes little-endian for an int, 1 byte for a bool, in the order listed above) and
// IPersistPropertyBag / IPropertyBag (the property-bag names above; numbers, booleans and decimal
// text are accepted on writing). "colour" came after "invert": an image that ends cleanly after
// "invert" (one saved before) loads with "colour" at its default, and a bag without "colour"
// leaves it unchanged. A Load checks every value before it stores any: a stream cut inside a
// value, or a stored value that is refused, fails the Load (STG_E_READFAULT, E_INVALIDARG) and a
// bag holding a refused value fails it with E_INVALIDARG, every setting left as it was (a
// property the bag cannot read counts as missing). IsDirty answers S_OK while any setting differs
// from what the last Load, InitNew or Save with fClearDirty left, else S_FALSE.
#pragma once

#include <windows.h>
#include <unknwn.h>

#if defined(__cplusplus) && __cplusplus >= 201703L
#define NZ_IID_CONSTANT inline constexpr
#else
#define NZ_IID_CONSTANT static const
#endif

// {388eef20-40cc-4752-a0ff-66aa5c4af8fa}
NZ_IID_CONSTANT IID IID_ISettingsInterface = {
    0x388eef20, 0x40cc, 0x4752, {0xa0, 0xff, 0x66, 0xaa, 0x5c, 0x4a, 0xf8, 0xfa}};

MIDL_INTERFACE("388eef20-40cc-4752-a0ff-66aa5c4af8fa")
ISettingsInterface : public IUnknown
{
    // Copies the value of the parameter `name` (exact, case-sensitive match) as text into
    // buffer, as strncpy does with count bufferSize: a shorter text is padded with NULs up to
    // bufferSize bytes; a text of bufferSize characters or more fills the buffer WITHOUT a
    // terminating NUL. *length receives min(text length, bufferSize).
    //   S_OK          value copied
    //   E_FAIL        no parameter of that name (buffer and length untouched)
    //   E_INVALIDARG  bufferSize negative (nothing written)
    //   E_POINTER     name, buffer or length null (nothing written)
    virtual HRESULT STDMETHODCALLTYPE GetParameter(const char* name, int bufferSize, char* buffer,
                                                   int* length) = 0;

    // Sets the parameter `name` (exact, case-sensitive match) from the text value.
    //   S_OK       value stored (the text is always accepted, see the rules above)
    //   E_FAIL     no parameter of that name
    //   E_POINTER  name or value null (nothing changed); the RGB to YUV converter answers E_FAIL
    //              for every refused change, this one included
    virtual HRESULT STDMETHODCALLTYPE SetParameter(const char* name, const char* value) = 0;

    // Writes one line per parameter, "Parameter name: <name> Value: <value>\r\n", NUL-terminated.
    //   S_OK           text copied
    //   E_FAIL         bufferSize not larger than the text length (buffer untouched)
    //   E_POINTER      buffer null
    //   E_OUTOFMEMORY  no memory to build the text
    virtual HRESULT STDMETHODCALLTYPE GetParameterSettings(char* buffer, int bufferSize) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ISettingsInterface, 0x388eef20, 0x40cc, 0x4752, 0xa0, 0xff, 0x66, 0xaa, 0x5c, 0x4a,
                0xf8, 0xfa)
#endif
