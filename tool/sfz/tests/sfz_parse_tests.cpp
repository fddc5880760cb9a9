// The SFZ reader: inheritance, values, comments, #define, #include, note
// names, and the file and line of every malformed input.

#include "sfz/parse.h"

#include <gtest/gtest.h>

#include <map>

namespace veldran::sfz {
namespace {

using Files = std::map<std::string, std::string>;

// Includes come from `files`, by the path the reader asks for.
SfzFile Parse(std::string_view text, const Files& files = {},
              const std::string& fileName = "top.sfz")
{
    // ParseSfz calls this reader with each path an #include asks for. It captures `files` by
    // reference, and the map outlives the call because ParseSfz returns before Parse does.
    return ParseSfz(text, fileName, [&](const std::string& path) -> std::optional<std::string> {
        // The lookup matches the whole string exactly. The include test writes "sub\\a.sfzh" under
        // the key "sub/a.sfzh", so the parser must turn backslashes into slashes before it asks.
        const auto it = files.find(path);
        // An absent path gives nullopt. The error cases expect that to become an SfzError at the
        // #include line, naming the missing path.
        if (it == files.end())
            return std::nullopt;
        return it->second;
    });
}

// A region's opcodes in order, "name=value" joined by '|'.
std::string Joined(const SfzRegion& region)
{
    std::string out;
    // Pairs come in region.opcodes order, so comparisons check order as well as content. The first
    // pair gets no '|' because out is still empty: {lokey,1},{sample,a} gives "lokey=1|sample=a".
    // An empty value still shows as "sample=".
    for (const auto& [name, value] : region.opcodes)
        out += (out.empty() ? "" : "|") + name + "=" + value;
    return out;
}

// Returns one string per region, in file order. A file with no regions gives an empty vector,
// which matches an expected {}.
std::vector<std::string> AllJoined(const SfzFile& file)
{
    std::vector<std::string> out;
    for (const SfzRegion& r : file.regions)
        out.push_back(Joined(r));
    return out;
}

// A named input text and the Joined form of each region it should yield, in order.
struct RegionsCase {
    const char* name;
    std::string text;
    std::vector<std::string> regions;
};

// Every case shares the one include map.
void ExpectRegions(const std::vector<RegionsCase>& cases, const Files& files = {})
{
    for (const RegionsCase& c : cases) {
        // All cases run in one loop, so each failure is tagged with its case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AllJoined(Parse(c.text, files)), c.regions);
    }
}

// The levels are control, global, master, group and region. In the "new master" case the second
// region gets "tune=3|sample=b": pan is gone because the master was replaced, and lokey is gone
// because a new master drops the group.
TEST(SfzParse, RegionsInheritEachLevelAndEachHeaderResetsTheLevelsBelowIt)
{
    ExpectRegions({
        {"all levels, in order",
         "<control>note_offset=1 <global>volume=-3 <master>pan=5 <group>lokey=10\n"
         "<region>sample=a.wav",
         {"note_offset=1|volume=-3|pan=5|lokey=10|sample=a.wav"}},
        {"a new group replaces the group",
         "<group>lokey=1 <region>sample=a <group>hikey=5 <region>sample=b",
         {"lokey=1|sample=a", "hikey=5|sample=b"}},
        {"a new group keeps the master",
         "<master>pan=2 <group>lokey=3 <region>sample=a <group>hikey=5 <region>sample=b",
         {"pan=2|lokey=3|sample=a", "pan=2|hikey=5|sample=b"}},
        {"a new master drops the group",
         "<master>pan=1 <group>lokey=1 <region>sample=a <master>tune=3 <region>sample=b",
         {"pan=1|lokey=1|sample=a", "tune=3|sample=b"}},
        {"a new global drops master and group",
         "<global>a=1 <master>b=2 <group>c=3 <region>sample=x <global>d=4 <region>sample=y",
         {"a=1|b=2|c=3|sample=x", "d=4|sample=y"}},
        {"a new global keeps the control",
         "<control>set_cc7=100 <global>a=1 <region>sample=x <global> <region>sample=y",
         {"set_cc7=100|a=1|sample=x", "set_cc7=100|sample=y"}},
        {"other headers end the region and add nothing",
         "<group>lokey=1 <region>sample=a <curve>curve_index=1 v000=0 <effect>type=x\n"
         "<midi>polyphony=3 <sample>name=s <region>sample=b",
         {"lokey=1|sample=a", "lokey=1|sample=b"}},
    });
}

TEST(SfzParse, TheLastOpcodeOfANameWins)
{
    // lokey is set three times: 1 in the group, then 2 and 3 in the region.
    const SfzFile f = Parse("<group>lokey=1 hikey=9 <region>lokey=2 lokey=3 sample=x");
    ASSERT_EQ(f.regions.size(), 1u);
    // Find returns the last value, 3, which overrides both the region's own 2 and the group's 1.
    EXPECT_EQ(f.regions[0].Find("lokey"), "3");
    EXPECT_EQ(f.regions[0].Find("hikey"), "9");
    // An opcode set at no level gives nullopt.
    EXPECT_EQ(f.regions[0].Find("pitch_keycenter"), std::nullopt);
}

// In the second case the later control's default_path comes after the inherited note_offset, so it
// is appended. A control without default_path drops it but keeps note_offset. Samples starting
// with '*' get no prefix.
TEST(SfzParse, DefaultPathGoesBeforeTheSampleAndEachControlStartsItAnew)
{
    ExpectRegions({
        {"default path, backslashes made slashes",
         "<control>default_path=Samples\\Piano\\ <region>sample=Soft\\C4.wav",
         {"default_path=Samples\\Piano\\|sample=Samples/Piano/Soft/C4.wav"}},
        {"a second control replaces it, a third drops it but keeps the rest",
         "<control>default_path=a/ note_offset=2 <region>sample=1.wav\n"
         "<control>default_path=b/ <region>sample=2.wav <control> <region>sample=3.wav",
         {"default_path=a/|note_offset=2|sample=a/1.wav",
          "note_offset=2|default_path=b/|sample=b/2.wav", "note_offset=2|sample=3.wav"}},
        {"an inherited sample gets it too",
         "<control>default_path=s/ <group>sample=g.wav <region>lokey=1",
         {"default_path=s/|sample=s/g.wav|lokey=1"}},
        {"the player's own generators stay as written",
         "<control>default_path=s/ <region>sample=*sine <region>sample=*noise",
         {"default_path=s/|sample=*sine", "default_path=s/|sample=*noise"}},
    });
}

// A value keeps inner spaces and stops only at the next name=, a header or the line end. Trailing
// blanks, tabs and '\r' are trimmed. Backslashes become slashes even with no default_path.
TEST(SfzParse, ValuesRunToTheNextOpcodeOrHeaderOrLineEnd)
{
    ExpectRegions({
        {"spaces in a path",
         "<region>sample=Piano C4 soft.wav lokey=60\n",
         {"sample=Piano C4 soft.wav|lokey=60"}},
        {"tabs, CRLF, trailing blanks, a backslash path",
         "<region>\tsample=dir\\Sub Dir\\x y.wav\thikey=c5  \r\n<region>sample=b.wav\r\n",
         {"sample=dir/Sub Dir/x y.wav|hikey=c5", "sample=b.wav"}},
        {"a header ends a value",
         "<region>sample=a.wav<region>sample=b.wav",
         {"sample=a.wav", "sample=b.wav"}},
        {"an empty value", "<region>sample= lokey=3", {"sample=|lokey=3"}},
        {"'=' and '#' inside a value", "<region>sample=C#4=x.wav", {"sample=C#4=x.wav"}},
        {"BOM and UTF-8",
         "\xEF\xBB\xBF<region>sample=Fl\xC3\xBBte \xC3\xA0 bec.wav",
         {"sample=Fl\xC3\xBBte \xC3\xA0 bec.wav"}},
        {"no regions", "", {}},
    });
}

TEST(SfzParse, CommentsAreBlanksAndKeepLineNumbers)
{
    ExpectRegions({
        {"line comment", "<region>sample=a.wav // the soft one\nlokey=2", {"sample=a.wav|lokey=2"}},
        {"block comment across lines",
         "/* old:\n<region>sample=no.wav\n*/<region>sample=yes.wav",
         {"sample=yes.wav"}},
        {"block comment inside a line",
         "<region>sample=a.wav /* x */ lokey=3",
         {"sample=a.wav|lokey=3"}},
    });
    const SfzFile f = Parse("/* one\ntwo */\n// three\n<region>sample=a.wav");
    ASSERT_EQ(f.regions.size(), 1u);
    EXPECT_EQ(f.regions[0].place.file, "top.sfz");
    EXPECT_EQ(f.regions[0].place.line, 4u);
}

// "$AB" must match the longer define rather than "$A" followed by "B". Each use takes the
// definition in force where it stands in the text.
TEST(SfzParse, DefinesExpandInValuesAndNamesFromWhereTheyStand)
{
    ExpectRegions({
        {"in a value", "#define $KEY 36\n<region>key=$KEY sample=k.wav", {"key=36|sample=k.wav"}},
        {"in a name", "#define $N 2\n<region>amp_velcurve_$N=1", {"amp_velcurve_2=1"}},
        {"a later define holds from there on",
         "#define $K 1\n<region>key=$K\n#define $K 2\n<region>key=$K",
         {"key=1", "key=2"}},
        {"the whole name, never a prefix",
         "#define $A 1\n#define $AB 2\n<region>key=$AB lokey=$A",
         {"key=2|lokey=1"}},
        {"a define's value runs to the line end",
         "#define $S Grand Piano.wav // comment\n<region>sample=$S",
         {"sample=Grand Piano.wav"}},
        {"an undefined one stays as written", "<region>sample=$5.wav", {"sample=$5.wav"}},
        {"after a header on the same line",
         "<control> #define $V 4\n<region>volume=$V",
         {"volume=4"}},
    });
}

TEST(SfzParse, IncludesArePastedInPlaceAndNamedRelativeToTheTopFile)
{
    // The include inside sub/a.sfzh names "sub/b.sfzh". That path is relative to the top file;
    // read relative to sub/ it would be "sub/sub/b.sfzh", which the map lacks.
    const Files files = {
        {"sub/a.sfzh", "<group>lokey=1\n\n#include \"sub/b.sfzh\""},
        {"sub/b.sfzh", "#define $V -6\n<region>sample=b.wav"},
        {"vel.sfzh", "<region>amp_velcurve_$N=1"},
    };
    // $V, defined inside b.sfzh, still holds after the top file resumes. The group from a.sfzh
    // carries on to later regions. vel.sfzh is read twice, each time expanding $N as defined just
    // before.
    const SfzFile f = Parse("#include \"sub\\a.sfzh\"\n<region>sample=t.wav volume=$V\n"
                            "#define $N 1\n#include \"vel.sfzh\"\n"
                            "#define $N 2\n#include \"vel.sfzh\"",
                            files);
    EXPECT_EQ(AllJoined(f),
              (std::vector<std::string>{"lokey=1|sample=b.wav", "lokey=1|sample=t.wav|volume=-6",
                                        "lokey=1|amp_velcurve_1=1", "lokey=1|amp_velcurve_2=1"}));
    ASSERT_EQ(f.regions.size(), 4u);
    EXPECT_EQ(f.regions[0].place.file, "sub/b.sfzh");
    EXPECT_EQ(f.regions[0].place.line, 2u);
    EXPECT_EQ(f.regions[1].place.file, "top.sfz");
    EXPECT_EQ(f.regions[1].place.line, 2u);
}

TEST(SfzParse, SkippedHeadersAndStrayOpcodesAreNotedOnceWithTheirPlace)
{
    const SfzFile f = Parse("sample=pre.wav\nlokey=1\n<region>sample=a.wav\n<curve>v000=0\n"
                            "<curve>v000=1\n<effect>type=x\n<unknown>bar=1");
    EXPECT_EQ(AllJoined(f), std::vector<std::string>{"sample=a.wav"});
    EXPECT_EQ(f.skipped,
              (std::vector<std::string>{"top.sfz:1: opcodes before the first header skipped",
                                        "top.sfz:4: <curve> headers skipped",
                                        "top.sfz:6: <effect> headers skipped",
                                        "top.sfz:7: <unknown> headers skipped"}));
}

// Where the error must point, and a piece of text its message must contain.
struct ErrorCase {
    const char* name;
    std::string text;
    std::string file;
    std::size_t line;
    std::string says; // part of the message
};

TEST(SfzParse, MalformedInputIsOneErrorWithFileAndLine)
{
    const Files files = {
        {"bad.sfzh", "<region>sample=a.wav\n<region sample=b.wav"},
        {"loop/a.sfzh", "\n#include \"loop/b.sfzh\""},
        {"loop/b.sfzh", "#include \"loop/a.sfzh\""},
        {"gone.sfzh", "<region>\n\n#include \"more/gone.sfzh\""},
    };
    const std::vector<ErrorCase> cases = {
        {"header never closed", "<region>sample=a.wav\n<region sample=b.wav", "top.sfz", 2,
         "<region not closed"},
        {"empty header", "\n<>", "top.sfz", 2, "no header name"},
        {"value with no name", "<region>\n=60", "top.sfz", 2, "no opcode name"},
        {"blank then '=' inside a line", "<region>key=60 =5", "top.sfz", 1, "no opcode name"},
        {"illegal name", "<region>\r\nkey=60 lo-key=3", "top.sfz", 2, "\"lo-key\""},
        {"undefined variable in a name", "<region>amp_velcurve_$M=1", "top.sfz", 1,
         "\"amp_velcurve_$M\""},
        {"a word that is no opcode", "<region>\n\nsample a.wav", "top.sfz", 3, "\"sample\""},
        {"block comment never closed", "<region>sample=a\n/* open\n\n", "top.sfz", 2,
         "never closed"},
        {"define with no $", "\n#define KEY 3", "top.sfz", 2, "#define"},
        {"include without quotes", "#include bad.sfzh", "top.sfz", 1, "#include"},
        {"unknown directive", "#pragma once", "top.sfz", 1, "#pragma"},
        {"error inside an include", "\n#include \"bad.sfzh\"", "bad.sfzh", 2, "not closed"},
        {"missing include", "<region>\n#include \"none.sfzh\"", "top.sfz", 2, "none.sfzh"},
        {"missing include of an include", "#include \"gone.sfzh\"", "gone.sfzh", 3,
         "more/gone.sfzh"},
        {"cycle", "#include \"loop/a.sfzh\"", "loop/b.sfzh", 1, "includes itself"},
        {"the top file itself", "<region>\n#include \"top.sfz\"", "top.sfz", 2, "includes itself"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Any exception other than SfzError is not caught here and fails the test.
            Parse(c.text, files);
            // Reached only if Parse returned normally.
            ADD_FAILURE() << "no error";
        } catch (const SfzError& e) {
            EXPECT_EQ(e.place().file, c.file);
            EXPECT_EQ(e.place().line, c.line);
            // Only a substring of the message is checked; the full message is printed on failure.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(SfzParse, ARunawayChainOfIncludesStops)
{
    // Each file includes a new one, so no cycle is ever seen.
    int reads = 0;
    // Each call returns an include of a new name (n1, n2, …), so a check for repeated paths never
    // stops it.
    const IncludeReader endless = [&](const std::string&) -> std::optional<std::string> {
        return "#include \"n" + std::to_string(++reads) + ".sfzh\"";
    };
    // The chain must end in an SfzError, not unbounded recursion.
    EXPECT_THROW(ParseSfz("#include \"n0.sfzh\"", "dir/top.sfz", endless), SfzError);
    // Fewer than 100 reads proves the depth is capped.
    EXPECT_LT(reads, 100);
}

TEST(SfzParse, NoteNumbersAndNames)
{
    // c4 is 60, so c-1 is 0 and g9 is 127. Letters are case-insensitive, and accidentals may cross
    // an octave: b#3 is 60. Names outside 0-127 give nullopt, such as g#9 (128) and cb-1 (-1). So
    // do "h", a missing octave, a trailing space, a fraction and a doubled '#'. Leading zeros, as
    // in "007", are accepted.
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"0", 0},
        {"127", 127},
        {"60", 60},
        {"007", 7},
        {"c4", 60},
        {"C4", 60},
        {"c#4", 61},
        {"db4", 61},
        {"DB4", 61},
        {"Bb3", 58},
        {"c-1", 0},
        {"g9", 127},
        {"b#3", 60},
        {"e#4", 65},
        {"a0", 21},
        {"128", std::nullopt},
        {"g#9", std::nullopt},
        {"cb-1", std::nullopt},
        {"c10", std::nullopt},
        {"h4", std::nullopt},
        {"c", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"60.5", std::nullopt},
        {"1000", std::nullopt},
        {"c4 ", std::nullopt},
        {"c-2", std::nullopt},
        {"c##4", std::nullopt},
    };
    // The input text is printed with any failure to name the case.
    for (const auto& [text, number] : cases)
        EXPECT_EQ(NoteNumber(text), number) << text;
}

} // namespace
} // namespace veldran::sfz
