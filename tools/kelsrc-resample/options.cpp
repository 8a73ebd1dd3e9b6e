/*
 * Turns the command line into an Options value, or stops with a UsageError, and builds the --help
 * text. parseOptions runs the getopt_long loop and hands each value to a small parser, which
 * checks the characters first and converts afterwards, so the C conversion functions see only
 * plain digits and points. What depends on several options, such as the operand count, a missing
 * rate and the order of the rate changes, is settled after the loop. The parsing goes through
 * getopt's global variables (optind, optarg, optopt), so two parses must not run at the same time.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "errors.h"
#include "output_format.h"

namespace kelsrc_tool {
namespace {

// Numbering starts at 256, above any character code, so these values cannot collide with the
// letters that short options return. optionName relies on the same border to tell the two kinds
// apart.
enum LongOnly { kOptUpmix = 256, kOptDownmix, kOptRateChange, kOptDemo, kOptVerbose, kOptSingleStage };

// Whole decimal number in [lo, hi], nothing else around it.
uint32_t parseUnsigned(const std::string &text, uint32_t lo, uint32_t hi, const std::string &what) {
    // all_of is true for an empty string, hence the separate test. Checking the characters first
    // matters because strtoull would skip leading blanks and accept a sign, turning "-1" into a
    // huge positive number.
    bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) throw UsageError("invalid " + what + " '" + text + "'");
    // strtoull sets errno on overflow but does not clear it on success, so a value left over from
    // an earlier call would look like an overflow here.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // The comparison is made on the wide value, before the cast: 4294967297 would otherwise wrap
    // to 1 and pass as a valid count.
    if (errno == ERANGE || value < lo || value > hi)
        throw UsageError(what + " '" + text + "' out of range (" + std::to_string(lo) + " to " + std::to_string(hi) +
                         ")");
    return static_cast<uint32_t>(value);
}

// "2.5s", "2.5" (seconds) or "2500ms".
double parseTime(const std::string &text) {
    std::string number = text;
    double scale = 1.0;
    // "ms" has to be tried before "s", since "250ms" ends in both. It becomes 250 x 0.001 = 0.25
    // seconds. A bare "ms" or "s" leaves a letter behind and fails the check below.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
        number.resize(number.size() - 2);
        scale = 0.001;
    } else if (number.size() > 1 && number.back() == 's') {
        number.pop_back();
    }
    // strtod also reads "inf", "nan", exponents, hex and signs, so only digits and one point are
    // let through. ".5" and "5." pass, a lone "." does not, and a time can never be negative.
    bool plain = !number.empty() &&
                 std::all_of(number.begin(), number.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
                 std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
    if (!plain) throw UsageError("invalid time '" + text + "' in --rate-change (use e.g. 2.5s or 250ms)");
    double seconds = std::strtod(number.c_str(), nullptr) * scale;
    // With only digits and a point left, infinity can still come from a number too long for a
    // double.
    if (!std::isfinite(seconds)) throw UsageError("invalid time '" + text + "' in --rate-change");
    return seconds;
}

// Splits at the first colon, so a second one ends up in the rate and is refused by parseRate.
// "2.5s:44.1k" gives 2.5 seconds and 44100 Hz; an empty part on either side is refused by its own
// parser.
RateChange parseRateChange(const std::string &text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError("invalid --rate-change '" + text + "' (expected TIME:HZ, e.g. 2.5s:44000)");
    RateChange change;
    change.atSeconds = parseTime(text.substr(0, colon));
    change.rateHz = parseRate(text.substr(colon + 1), "rate in --rate-change");
    return change;
}

// Name of an option for the missing-value message. Long options that share a letter are reported
// by that letter, so --rate shows as "-r". Those with a code from 256 up have no letter and are
// read back from argv, which works only while optind still points just past the option, that is,
// before the next getopt_long call.
std::string optionName(int opt, char **argv) {
    if (opt > 0 && opt < 256) return std::string("-") + static_cast<char>(opt);
    return argv[optind - 1];
}

}  // namespace

// Works on the decimal digits as text: whole part and fraction are joined, then padded or trimmed
// to the scale. "44.1k" gives "441" with one fraction digit, and two zeros make it 44100.
// "48000.0" loses its zero and is accepted; "44.1005k" would be 44100.5 Hz and is refused.
uint32_t parseRate(const std::string &text, const std::string &what) {
    // Digits, at most one decimal point, and an optional k for thousands:
    // the value is formed in integers, so 44.1k is exactly 44100.
    const bool kilo = !text.empty() && (text.back() == 'k' || text.back() == 'K');
    const std::string number = kilo ? text.substr(0, text.size() - 1) : text;
    const size_t point = number.find('.');
    // Without a point the position is npos, and substr then takes the whole text.
    const std::string whole = number.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
    auto allDigits = [](const std::string &s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A second point falls into the fraction and fails the digit test there. A point needs digits
    // on both sides, so ".5k" and "48." are refused, and so is a bare "k", whose number is empty.
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction) || (point != std::string::npos && fraction.empty()))
        throw UsageError("invalid " + what + " '" + text + "' (use e.g. 48000, 48k or 44.1k)");
    const size_t scaleDigits = kilo ? 3 : 0;
    std::string digits = whole + fraction;
    size_t fractionDigits = fraction.size();
    // Digits beyond the scale must be zeros: a rate is whole hertz.
    while (fractionDigits > scaleDigits) {
        if (digits.back() != '0') throw UsageError(what + " '" + text + "' is not a whole number of hertz");
        digits.pop_back();
        --fractionDigits;
    }
    // The loop above has brought fractionDigits down to scaleDigits or less, so this unsigned
    // subtraction cannot wrap around.
    digits.append(scaleDigits - fractionDigits, '0');
    // Drops leading zeros but keeps one digit: for "000" the search gives npos and the minimum
    // leaves "0", which the range check then refuses. Stripping comes before the length test, or
    // "0000048000" would be turned away for its ten characters.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // The length is tested first so that stoull sees nine digits at most and cannot throw its own
    // out_of_range, which would escape as something other than a UsageError.
    if (digits.size() > 9 || std::stoull(digits) < 1 || std::stoull(digits) > kMaxRateHz)
        throw UsageError(what + " '" + text + "' out of range (1 to " + std::to_string(kMaxRateHz) + ")");
    return static_cast<uint32_t>(std::stoull(digits));
}

// A single-valued option given twice keeps its last value, while each --rate-change is added to
// the list. Values are checked as they are met, so the first bad one on the line is the one
// reported.
Options parseOptions(int argc, char **argv) {
    // With a null flag pointer, getopt_long returns the last field of the row. Rows that carry a
    // letter therefore land in the same case as the short option, and a new long-only option needs
    // a LongOnly value and a case of its own. The row of zeros ends the table.
    static const option kLongOptions[] = {
        {"rate", required_argument, nullptr, 'r'},
        {"bits", required_argument, nullptr, 'b'},
        {"type", required_argument, nullptr, 't'},
        {"channels", required_argument, nullptr, 'c'},
        {"upmix", required_argument, nullptr, kOptUpmix},
        {"downmix", required_argument, nullptr, kOptDownmix},
        {"no-dither", no_argument, nullptr, 'D'},
        {"single-stage", no_argument, nullptr, kOptSingleStage},
        {"verbose", no_argument, nullptr, kOptVerbose},
        {"rate-change", required_argument, nullptr, kOptRateChange},
        {"quiet", no_argument, nullptr, 'q'},
        {"demo", no_argument, nullptr, kOptDemo},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    bool demo = false;
    opterr = 0;  // messages are ours, one line each
    // getopt keeps its position in this global; setting it makes the scan start at the first
    // argument.
    optind = 1;
    for (;;) {
        // The leading colon in the option string makes getopt return ':' for a missing value,
        // which keeps that error apart from the '?' of an unknown option.
        int opt = getopt_long(argc, argv, ":r:b:t:c:DqhV", kLongOptions, nullptr);
        if (opt == -1) break;
        switch (opt) {
            case 'r': options.outRate = parseRate(optarg, "output rate"); break;
            case 'b': {
                std::string bits = optarg;
                // Compared as text, so "016" or "+16" is refused and the stoul below cannot fail.
                if (bits != "16" && bits != "24" && bits != "32")
                    throw UsageError("invalid sample size '" + bits + "' (use 16, 24 or 32)");
                options.outBits = static_cast<uint32_t>(std::stoul(bits));
                break;
            }
            case 't': options.outputType = optarg; break;
            case 'c': options.outChannels = parseUnsigned(optarg, 1, kMaxChannels, "channel count"); break;
            case kOptUpmix: {
                std::string mode = optarg;
                if (mode == "duplicate") options.upmix = UpmixMode::Duplicate;
                else if (mode == "zero") options.upmix = UpmixMode::Zero;
                else throw UsageError("invalid upmix mode '" + mode + "' (use duplicate or zero)");
                break;
            }
            case kOptDownmix: {
                std::string mode = optarg;
                if (mode == "mix") options.downmix = DownmixMode::Mix;
                else if (mode == "first") options.downmix = DownmixMode::First;
                else throw UsageError("invalid downmix mode '" + mode + "' (use mix or first)");
                break;
            }
            case 'D': options.dither = false; break;
            case kOptSingleStage: options.singleStage = true; break;
            case kOptVerbose: options.verbose = true; break;
            case kOptRateChange: options.rateChanges.push_back(parseRateChange(optarg)); break;
            case 'q': options.quiet = true; break;
            case kOptDemo: demo = true; break;
            // Help and version return at once: operands are not counted and later arguments are
            // not looked at, so "-h" works without any files.
            case 'h': options.action = Options::Action::Help; return options;
            case 'V': options.action = Options::Action::Version; return options;
            case ':': throw UsageError("option " + optionName(optopt, argv) + " needs a value (see --help)");
            default: {
                std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
                throw UsageError("unknown option '" + name + "' (see --help)");
            }
        }
    }
    // getopt_long by default moves operands behind the options, so "in.wav out.wav -r 48000" works
    // too. A lone "-" counts as an operand, and after "--" everything does.
    std::vector<std::string> operands(argv + optind, argv + argc);
    if (demo) {
        if (operands.size() != 1) throw UsageError("--demo takes one operand, the OUTPUT file (see --help)");
        options.action = Options::Action::Demo;
        options.outputPath = operands[0];
        // parseRate never returns 0, so 0 here can only mean that -r was not given.
        if (options.outRate == 0) options.outRate = kDemoOutRate;
    } else {
        if (operands.size() != 2) throw UsageError("expected INPUT and OUTPUT files (see --help)");
        options.inputPath = operands[0];
        options.outputPath = operands[1];
        if (options.outRate == 0) throw UsageError("missing output rate: give -r HZ (see --help)");
    }
    // Changes may be given in any order. The sort is stable, so two with the same time stay in
    // command-line order.
    std::stable_sort(options.rateChanges.begin(), options.rateChanges.end(),
                     [](const RateChange &a, const RateChange &b) { return a.atSeconds < b.atSeconds; });
    return options;
}

std::string helpText() {
    std::string formats, line = " ";
    for (const std::string &ext : writableExtensions()) {
        // Wraps the list at 78 columns, counting the space before each name: a line of 74
        // characters still takes "wav" (74 + 3 + 1 = 78) but not "flac".
        if (line.size() + ext.size() + 1 > 78) {
            formats += line + "\n";
            line = " ";
        }
        line += " " + ext;
    }
    // The last line goes in without a newline, because the text that follows it starts with one.
    formats += line;
    // The format list is spliced between two raw strings, so it follows the installed libsndfile,
    // while the rest is fixed text. Figures such as "1000k at most" and the demo's 48000 Hz repeat
    // kMaxRateHz and kDemoOutRate and must be changed along with them. The drift bound is half a
    // step of 1/32768: for a 50-fold up-conversion 50 / 65536 = 7.6e-4, or 46 ms in 60 seconds.
    return R"(Usage: kelsrc-resample [OPTIONS] INPUT OUTPUT
       kelsrc-resample [OPTIONS] --demo OUTPUT

Converts an audio file to another sampling rate with the kelsrc library.
INPUT is any file libsndfile reads (WAV, WAVE_FORMAT_EXTENSIBLE, AIFF, FLAC,
W64, RF64, Ogg, MP3, ...); "-" reads standard input. The OUTPUT format
follows its extension (or -t); "-" writes standard output. A regular output
file is written beside itself and renamed into place, keeping its mode (a
symlink stays, and the file it leads to is the one written); a hard-linked
file, or one in a directory the tool may not write, is overwritten in
place; a character device or FIFO is written to and never replaced.

Options:
  -r, --rate HZ            output sampling rate, as 48000, 48k or 44.1k
                           (required; at most a factor of 50 from the input
                           rate, 1000k at most)
  -b, --bits 16|24|32      output sample size (default: the input's, or the
                           nearest one the output format holds)
  -t, --type EXT           output format by extension (for "-", a device or
                           any other name): wav, flac, ogg, ...
  -c, --channels N         output channel count (default: the input's)
      --downmix mix|first  fewer output channels: mixed as below (default)
                           or the leading input channels kept
      --upmix duplicate|zero
                           more output channels: the input channels repeated
                           in turn (default) or silence
  -D, --no-dither          round instead of dithering when the output has
                           fewer bits than the input
      --single-stage       one converter, even where a chain of them would keep
                           exact time (see Timing)
      --rate-change TIME:HZ
                           from input time TIME on (e.g. 2.5s or 250ms) treat
                           the input rate as HZ; the ratio glides to the new
                           value over 20 ms. May be repeated.
  -q, --quiet              no progress bar and no summary (warnings stay)
      --verbose            say on standard error how the conversion is done
      --demo               convert a built-in test signal (log sweep and tones,
                           44100 Hz stereo 16-bit) to 48000 Hz (or -r HZ)
  -h, --help               show this help and exit
  -V, --version            show the library version and exit

Output formats, by extension (WAV when the name has none):
)" + formats + R"(
Ogg Vorbis (ogg, oga), Opus and MP3 use libsndfile's encoder defaults; Opus
holds 8000, 12000, 16000, 24000 or 48000 Hz, MP3 8000 to 48000 Hz and at
most 2 channels. raw is headerless little-endian PCM. An extension the tool
cannot write is an error.

Sample sizes (input -> output: how the library converts):
  16 -> 16   16-bit engine                       (library format 0)
  16 -> 32   16-bit in, 32-bit out               (library format 1)
  16 -> 24   read as 32-bit, packed 3-byte out   (library format 6)
  24 -> 24   packed 3-byte samples               (library format 5)
  24 -> 32, 32 -> 32
             32-bit engine                       (library format 3)
  24 -> 16, 32 -> 16, 32 -> 24
             32-bit engine (library format 3), then reduced to the output
             size with TPDF dither (with -D: rounded to the nearest step)
Input of 8 bits or a compressed codec counts as 16-bit; float input (full
scale 1.0, louder samples saturate) as 32-bit. A lossy output format takes
the samples at the size chosen so. Samples that the converter saturates at
full scale are counted, and their number is reported as a warning.

Channels (-c):
  the same count: every channel converted as it is, any count;
  more: the input channels repeated in turn, or silence (--upmix zero);
  fewer, mixed (the default):
    to 1 channel: the average of all input channels, as sox does;
    6 -> 2: 5.1 (WAV order L R C LFE Ls Rs) to stereo,
      left = 0.414 L + 0.293 C + 0.293 Ls, right = 0.414 R + 0.293 C
      + 0.293 Rs, LFE left out;
    N x M -> M: output channel j averages input channels j, j + M, ...;
    other reductions are refused;
  fewer, --downmix first: the leading input channels.

Timing: the output holds round(input frames x output rate / input rate)
frames, aligned with the input (the converters' delay is trimmed). It is
exact in time at equal rates (a copy), for pairs whose reduced ratio a
prototype table of the library serves (44100 <-> 48000, 16000 -> 48000,
...), and through a chain of two or three such converters whose product is
the exact ratio (16000 -> 22050 -> 192000, 44100 -> 4800 -> 3000), which the
tool takes wherever one converter would run the arbitrary-ratio kernel or
could not run at all (down by more than about 14.57). Where no chain exists,
with --single-stage, or with --rate-change (whose glide moves one
converter), one converter runs the arbitrary-ratio kernel, whose step is
the ratio rounded to 1/32768: time and pitch drift by up to
out / (65536 x in) of the ratio, at most 7.6e-4 (46 ms a minute) for a
50-fold up-conversion, 1.2e-4 (7.3 ms a minute) at 16000 -> 192000, at most
1.53e-5 converting down. --verbose prints the stages, or the drift.

Warnings go to standard error: an input that holds less audio than its
header declares (what is there is converted), and clipped samples.

Exit status: 0 success, 1 input or output failure, 2 bad usage or a
combination the library cannot serve, 128 + N when stopped by signal N (130
for Ctrl-C, 143 for SIGTERM). A failed conversion leaves no output.
)";
}

}  // namespace kelsrc_tool
