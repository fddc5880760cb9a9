#pragma once

// DLS articulation against SoundFont generators and modulators: one table
// of what the two formats share, read one way by the import and the other
// by the export. A connection block with no source sets a generator; one
// with a MIDI source (velocity, key, a controller...) becomes a modulator to
// the same generator; the LFOs and the modulation envelope reach pitch,
// filter and volume through generators of their own.

#include "dls/dls.h"
#include "sf2/bank.h"
#include "sfz/units.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veldran::dls {

// Connection sources and destinations as the DLS specifications number them.
enum Source : std::uint16_t {
    kSrcNone = 0x0000,
    kSrcLfo = 0x0001,
    kSrcVelocity = 0x0002,
    kSrcKey = 0x0003,
    kSrcEg1 = 0x0004,
    kSrcEg2 = 0x0005,
    kSrcPitchWheel = 0x0006,
    kSrcPolyPressure = 0x0007,
    kSrcChannelPressure = 0x0008,
    kSrcVibrato = 0x0009,
    kSrcCc1 = 0x0081,
    kSrcCc7 = 0x0087,
    kSrcCc10 = 0x008A,
    kSrcCc11 = 0x008B,
    kSrcCc91 = 0x00DB,
    kSrcCc93 = 0x00DD,
    kSrcRpn0 = 0x0100,
    kSrcRpn1 = 0x0101,
    kSrcRpn2 = 0x0102,
};

enum Destination : std::uint16_t {
    kDstNone = 0x0000,
    kDstGain = 0x0001,
    kDstReserved = 0x0002,
    kDstPitch = 0x0003,
    kDstPan = 0x0004,
    kDstKeyNumber = 0x0005,
    kDstChorus = 0x0080,
    kDstReverb = 0x0081,
    kDstLfoFrequency = 0x0104,
    kDstLfoDelay = 0x0105,
    kDstVibFrequency = 0x0114,
    kDstVibDelay = 0x0115,
    kDstEg1Attack = 0x0206,
    kDstEg1Decay = 0x0207,
    kDstEg1Reserved = 0x0208,
    kDstEg1Release = 0x0209,
    kDstEg1Sustain = 0x020A,
    kDstEg1Delay = 0x020B,
    kDstEg1Hold = 0x020C,
    kDstEg1Shutdown = 0x020D,
    kDstEg2Attack = 0x030A,
    kDstEg2Decay = 0x030B,
    kDstEg2Reserved = 0x030C,
    kDstEg2Release = 0x030D,
    kDstEg2Sustain = 0x030E,
    kDstEg2Delay = 0x030F,
    kDstEg2Hold = 0x0310,
    kDstFilterCutoff = 0x0500,
    kDstFilterQ = 0x0501,
};

// How a connection's scale (in its unit times 65536) becomes the generator's
// amount. Times, pitches, frequencies, filter Q, pan and sends share their
// units; gain is attenuation with the sign turned, in the generator's
// centibels that FluidSynth plays at 0.4 of their size (sfz::kAttenuationDb)
// where a DLS gain is heard whole (a modulator's are whole); a sustain level in
// tenths of a percent is the volume envelope's attenuation over 96 dB (as
// FluidSynth reads DLS) or the modulation envelope's share below full; a
// key's scaling of a time spans the 128 keys from key 0 where a SoundFont's
// runs per key from key 60, and its scaling of pitch is per key.
enum class Unit { Same, Attenuation, VolumeSustain, ModulationSustain, TimePerKey, PitchPerKey };

struct Mapping {
    std::uint16_t source;
    std::uint16_t control;
    std::uint16_t destination;
    sfz::Gen generator;
    Unit unit;
};

inline constexpr Mapping kMappings[] = {
    {kSrcNone, kSrcNone, kDstGain, sfz::kAttenuation, Unit::Attenuation},
    {kSrcNone, kSrcNone, kDstPitch, sfz::kFineTune, Unit::Same},
    {kSrcNone, kSrcNone, kDstPan, sfz::kPan, Unit::Same},
    {kSrcNone, kSrcNone, kDstChorus, sfz::kChorus, Unit::Same},
    {kSrcNone, kSrcNone, kDstReverb, sfz::kReverb, Unit::Same},
    {kSrcNone, kSrcNone, kDstLfoFrequency, sfz::kModLfoFreq, Unit::Same},
    {kSrcNone, kSrcNone, kDstLfoDelay, sfz::kModLfoDelay, Unit::Same},
    {kSrcNone, kSrcNone, kDstVibFrequency, sfz::kVibLfoFreq, Unit::Same},
    {kSrcNone, kSrcNone, kDstVibDelay, sfz::kVibLfoDelay, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg1Delay, sfz::kVolEnvDelay, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg1Attack, sfz::kVolEnvAttack, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg1Hold, sfz::kVolEnvHold, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg1Decay, sfz::kVolEnvDecay, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg1Sustain, sfz::kVolEnvSustain, Unit::VolumeSustain},
    {kSrcNone, kSrcNone, kDstEg1Release, sfz::kVolEnvRelease, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg2Delay, sfz::kModEnvDelay, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg2Attack, sfz::kModEnvAttack, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg2Hold, sfz::kModEnvHold, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg2Decay, sfz::kModEnvDecay, Unit::Same},
    {kSrcNone, kSrcNone, kDstEg2Sustain, sfz::kModEnvSustain, Unit::ModulationSustain},
    {kSrcNone, kSrcNone, kDstEg2Release, sfz::kModEnvRelease, Unit::Same},
    {kSrcNone, kSrcNone, kDstFilterCutoff, sfz::kFilterFc, Unit::Same},
    {kSrcNone, kSrcNone, kDstFilterQ, sfz::kFilterQ, Unit::Same},
    {kSrcLfo, kSrcNone, kDstPitch, sfz::kModLfoToPitch, Unit::Same},
    {kSrcLfo, kSrcNone, kDstFilterCutoff, sfz::kModLfoToFc, Unit::Same},
    {kSrcLfo, kSrcNone, kDstGain, sfz::kModLfoToVolume, Unit::Same},
    {kSrcVibrato, kSrcNone, kDstPitch, sfz::kVibLfoToPitch, Unit::Same},
    {kSrcEg2, kSrcNone, kDstPitch, sfz::kModEnvToPitch, Unit::Same},
    {kSrcEg2, kSrcNone, kDstFilterCutoff, sfz::kModEnvToFc, Unit::Same},
    {kSrcKey, kSrcNone, kDstEg1Hold, sfz::kKeyToVolEnvHold, Unit::TimePerKey},
    {kSrcKey, kSrcNone, kDstEg1Decay, sfz::kKeyToVolEnvDecay, Unit::TimePerKey},
    {kSrcKey, kSrcNone, kDstEg2Hold, sfz::kKeyToModEnvHold, Unit::TimePerKey},
    {kSrcKey, kSrcNone, kDstEg2Decay, sfz::kKeyToModEnvDecay, Unit::TimePerKey},
    {kSrcKey, kSrcNone, kDstPitch, sfz::kScaleTuning, Unit::PitchPerKey},
};

// The row of the table for a block's source, control and destination, or
// for a generator.
const Mapping* FindMapping(std::uint16_t source, std::uint16_t control, std::uint16_t destination);
const Mapping* FindMapping(std::uint16_t generator);

// The generator amount a row's summed scale (in its unit, scale / 65536)
// stands for, and back. A time scaled by key also moves its plain time:
// TimeShift gives by how much (timecents).
double GeneratorAmount(Unit unit, double scale);
double ScaleOf(Unit unit, double amount);
// The same for a modulator's amount, which has no base and no 0.4.
double ModulatorAmount(Unit unit, double scale);
double ModulatorScale(Unit unit, double amount);
double TimeShift(double scale);

// The amount FluidSynth plays for generator `gen` stated as `amount`: held to
// the range it allows.
std::int32_t Held(std::uint16_t gen, std::int32_t amount);

// A modulator source descriptor for a DLS source with its transform bits
// (invert, bipolar, curve), and back; none where the two formats share none.
std::optional<std::uint16_t> ModulatorSource(std::uint16_t source, bool invert, bool bipolar,
                                             unsigned curve);
struct DlsSource {
    std::uint16_t source = kSrcNone;
    bool invert = false, bipolar = false;
    unsigned curve = 0;
};
std::optional<DlsSource> FromModulatorSource(std::uint16_t descriptor);

// One articulation as a zone's generators and modulators. The DLS defaults
// that a SoundFont's do not give are added (LFO rates and delays, full
// reverb and chorus sends by controller, no vibrato by channel pressure, no
// filter by velocity); blocks that restate a default both formats share are
// left to it. Each block that cannot be carried is named in `notes`.
struct ZoneArticulation {
    std::map<std::uint16_t, std::int32_t> generators;
    std::vector<sf2::Modulator> modulators;
    std::vector<std::string> notes;
};
ZoneArticulation MapArticulation(const Articulation& blocks);

// The other way: a zone's generators (amounts as the format holds them) and
// modulators as connection blocks; what has no block is named in `notes`.
Articulation Connections(const std::map<std::uint16_t, std::int32_t>& generators,
                         const std::vector<sf2::Modulator>& modulators,
                         std::vector<std::string>& notes);

// "velocity", "CC7", "LFO", ... and "pitch", "EG1 attack", ...: for reports.
std::string SourceName(std::uint16_t source);
std::string DestinationName(std::uint16_t destination);

} // namespace veldran::dls
