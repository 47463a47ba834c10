#pragma once

// The one entry point of the audio module, looked up by name when the module is opened, so that the program
// itself never links Qt Multimedia and the sound server's client library.
class QString;

// True when the system has a default audio input; its description then goes to description.
// Safe to call from any thread.
using AudioInputProbe = bool (*)(QString &description);

inline constexpr char audioInputProbeSymbol[] = "murmexDefaultAudioInput";
