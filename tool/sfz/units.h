#pragma once

// The units and rules shared by the SFZ export and import, one way and the
// other: generator numbers, the default modulators' sources, and how a
// SoundFont value becomes an SFZ one as FluidSynth and sfizz play them.

#include "sf2/generators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace veldran::sfz {

// Generator operators by name, as the catalogue names them.
using sf2::Gen;
using enum sf2::Gen;

// Modulator source descriptors of the default modulators.
constexpr std::uint16_t kVelocitySource = 0x0502; // negative unipolar concave
constexpr std::uint16_t kPressureSource = 0x000D;
constexpr std::uint16_t kModWheelSource = 0x0081;
constexpr std::uint16_t kVolumeSource = 0x0587;
constexpr std::uint16_t kPanSource = 0x028A;
constexpr std::uint16_t kExpressionSource = 0x058B;
constexpr std::uint16_t kReverbSource = 0x00DB;
constexpr std::uint16_t kChorusSource = 0x00DD;
constexpr std::uint16_t kPitchWheelSource = 0x020E;
constexpr std::uint16_t kSensitivitySource = 0x0010;
// Linear positive unipolar sources: the note's velocity and key.
constexpr std::uint16_t kLinearVelocitySource = 0x0002;
constexpr std::uint16_t kLinearKeySource = 0x0003;

// The controllers sfizz numbers past 127 for what a SoundFont names by a
// general controller index (linear positive unipolar): the note's velocity
// and key, key and channel pressure.
struct SfzSourceController {
    int controller;
    std::uint16_t source;
};
inline constexpr SfzSourceController kSfzSourceControllers[] = {
    {131, kLinearVelocitySource}, {133, kLinearKeySource}, {130, 10}, {129, 13}};

// Where each player starts a MIDI controller (0 to 127) on a new channel.
// FluidSynth: volume 100; balance, pan and the sound controllers 70 to 79
// at the middle; expression 127, both its bytes; the rest 0 (the RPN and
// NRPN numbers too start at 127, but no modulator may have them as a
// source). sfizz: volume, pan and expression as FluidSynth, the rest 0.
constexpr int FluidSynthStart(int cc)
{
    if (cc == 7)
        return 100;
    if (cc == 11 || cc == 43)
        return 127;
    return cc == 8 || cc == 10 || (cc >= 70 && cc <= 79) ? 64 : 0;
}
constexpr int SfizzStart(int cc)
{
    return cc == 7 ? 100 : cc == 10 ? 64 : cc == 11 ? 127 : 0;
}

// The SoundFont units: seconds of timecents, Hz of absolute cents, and back.
inline double Seconds(std::int32_t timecents)
{
    return std::exp2(timecents / 1200.0);
}
inline double Hertz(std::int32_t cents)
{
    return 8.176 * std::exp2(cents / 1200.0);
}
// Seconds as timecents, 1 ms or less (0 s too) as the format's shortest.
inline std::int32_t Timecents(double seconds)
{
    if (seconds <= 0.001)
        return -12000;
    return static_cast<std::int32_t>(std::lround(1200.0 * std::log2(seconds)));
}
inline std::int32_t AbsoluteCents(double hertz)
{
    return static_cast<std::int32_t>(
        std::lround(1200.0 * std::log2(std::max(hertz, 1e-3) / 8.176)));
}

// FluidSynth applies 0.4 of the attenuation generator (not of its
// modulators), as the sound cards this format was made for did: a centibel
// of the generator is 0.04 dB of sound.
inline constexpr double kAttenuationDb = 0.04;

// FluidSynth's volume envelope falls 96 dB over its decay or release time
// in a straight line of dB; sfizz's falls exponentially, by e^-9 (78.2 dB)
// over its time: the same slope in dB needs sfizz's time this much shorter.
inline constexpr double kVolumeEnvelopeTimeScale = 9.0 * 8.685889638065035 / 96.0;

// FluidSynth's modulation envelope decays and releases in a straight line
// of its level over its time; sfizz's pitch and filter envelopes (pitcheg,
// fileg) fall as its volume envelope, by e^-9 over their time. A straight
// line of the same mean depth (the same area) lasts 2/9 of sfizz's time.
inline constexpr double kModulationEnvelopeTimeScale = 2.0 / 9.0;

// Its attack is the format's convex curve (below), whose mean over the
// attack is 0.82 of full; sfizz's pitcheg and fileg rise straight, a mean
// of 0.5. Delayed by this share of sfizz's attack time and rising over the
// rest, the convex attack has the same mean depth and reaches the top when
// sfizz's does, so that a decay after it starts in time too.
inline constexpr double kModulationAttackDelay = 1 - 0.5 / 0.8197;

// FluidSynth's volume envelope sustain: 0.096 dB per unit of the generator,
// silence at 1000; sfizz's ampeg_sustain is a percentage of full level.
inline double SustainPercent(std::int32_t sustain)
{
    sustain = std::clamp(sustain, 0, 1000);
    return sustain >= 1000 ? 0.0 : 100.0 * std::pow(10.0, -0.0048 * sustain);
}
inline std::int32_t SustainCentibels(double percent)
{
    if (percent <= 0)
        return 1000;
    return std::clamp(static_cast<int>(std::lround(-std::log10(percent / 100.0) / 0.0048)), 0,
                      1000);
}

// FluidSynth's resonance is the peak over a Butterworth response, 3.01 dB
// less than sfizz's resonance, which is over DC; and FluidSynth lowers the
// passband by half the peak, as the format asks, which sfizz does not.
inline constexpr double kButterworthPeakDb = 3.01;

// The format's concave velocity curve at 960 cB is sfizz's default
// response, (v/127)^2; at A cB it is (v/127)^(A/480).
inline constexpr double kVelocityCurveCentibels = 480.0;

// FluidSynth's modulation envelope attack (since 2.1) is the format's convex
// curve, 1 + (5/12) log10 of the time's fraction, from 1/127 (the first step
// of FluidSynth's table). SFZ's flex envelope segments are straight: an
// attack is written as pieces over doublings of the fraction, 1 % off the
// curve at most. Shorter attacks keep one straight segment: shorter than a
// period of most notes, their shape is not heard.
inline constexpr double kShapedAttack = 0.01;
inline constexpr double kFirstAttackFraction = 1.0 / 127;
inline double ConvexAttackLevel(double fraction)
{
    return fraction <= 0 ? 0.0 : std::max(0.0, 1 + 5.0 / 12 * std::log10(fraction));
}

} // namespace veldran::sfz
