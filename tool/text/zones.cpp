/*
 * Checks a zone's generator list against the format's rules and puts generators into the order the
 * format asks for. CheckZone walks the generators once and returns the first problem it meets,
 * with that generator's index, or a zone-level problem with no index. FormatOrder copies the list
 * and stable-sorts it by Rank.
 */
#include "text/zones.h"
#include "text/generators.h"

#include <algorithm>
#include <bitset>

namespace veldran::text {

namespace {

// Sort key for FormatOrder: keyRange 0, velRange 1, the level's target operator 3, every other
// operator 2.
int Rank(std::uint16_t oper, sf2::Level level)
{
    if (oper == sf2::kKeyRange)
        return 0;
    if (oper == sf2::kVelRange)
        return 1;
    if (oper == sf2::TargetOperator(level))
        return 3;
    return 2;
}

} // namespace

std::optional<ZoneProblem> CheckZone(std::span<const sf2::Generator> generators, sf2::Level level,
                                     bool global, std::size_t targetCount)
{
    const std::uint16_t target = sf2::TargetOperator(level);
    const char* levelName = level == sf2::Level::Instrument ? "an instrument" : "a preset";
    // The generators the format defines are numbered below 64 (FindGenerator
    // knows no other): a bit each, where a set would allocate per generator.
    std::bitset<64> seen;
    for (std::size_t i = 0; i < generators.size(); ++i) {
        const sf2::Generator& g = generators[i];
        const sf2::GeneratorInfo* info = sf2::FindGenerator(g.oper);
        // Named in messages only.
        const auto name = [&g] {
            return GeneratorName(g.oper);
        };
        if (!info || info->kind == sf2::AmountKind::Unused)
            return ZoneProblem{i, name() + " is not a generator the format defines"};
        if (!sf2::AllowedAt(*info, level))
            return ZoneProblem{i, name() + " cannot stand in " + levelName + " zone"};
        // The first occurrence of an operator passes and the second is reported at its own index.
        if (seen.test(g.oper))
            return ZoneProblem{i, name() + " is set twice in this zone"};
        seen.set(g.oper);
        if (info->kind == sf2::AmountKind::Range) {
            // The low byte holds lo and the high byte holds hi, so an amount of 0x7F00 gives lo 0
            // and hi 127, which passes.
            const unsigned lo = g.amount & 0xFF, hi = g.amount >> 8;
            if (lo > hi || hi > 127)
                return ZoneProblem{i, name() + " " + std::to_string(lo) + "-" + std::to_string(hi) +
                                          " must be lo-hi with lo <= hi <= 127"};
        }
        if (g.oper == target) {
            if (global)
                return ZoneProblem{
                    i, std::string("a global zone cannot name ") +
                           (level == sf2::Level::Instrument ? "a sample" : "an instrument")};
            // The amount is an index into the samples or instruments, so it must be below
            // targetCount; with targetCount 0 every amount fails.
            if (g.amount >= targetCount)
                return ZoneProblem{i,
                                   std::string("this zone names a missing ") +
                                       (level == sf2::Level::Instrument ? "sample" : "instrument")};
        }
    }
    // The target may stand anywhere in the zone, so its absence can only be judged after the loop.
    if (!global && !seen.test(target))
        return ZoneProblem{std::nullopt,
                           std::string("a zone after the global zone must name ") +
                               (level == sf2::Level::Instrument ? "a sample (sampleID)"
                                                                : "an instrument (instrument)")};
    return std::nullopt;
}

std::vector<sf2::Generator> FormatOrder(std::span<const sf2::Generator> generators,
                                        sf2::Level level)
{
    std::vector<sf2::Generator> ordered(generators.begin(), generators.end());
    // Stability keeps operators of equal rank, such as all the rank-2 ones, in their input order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const sf2::Generator& a, const sf2::Generator& b) {
                         return Rank(a.oper, level) < Rank(b.oper, level);
                     });
    return ordered;
}

} // namespace veldran::text
