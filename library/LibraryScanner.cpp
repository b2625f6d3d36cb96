#include "library/Library.h"

#include "engine/AudioFileCheck.h"
#include "engine/ForcedUnwind.h"
#include "engine/NaturalOrder.h"
#include "engine/TextUtil.h"
#include "kit/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <unordered_set>
#include <utility>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace tv
{
namespace
{
constexpr int maxScanFiles = 50000;
constexpr int scanBatchSize = 200;
// No real audio file runs faster than this; a header that says otherwise is not analysed.
constexpr double maxAnalysisRate = 1.0e6;

bool hasAudioExtension (const juce::String& fileName)
{
    const auto ext = fileName.fromLastOccurrenceOf (".", false, false).toLowerCase();
    if (ext.length() == fileName.length())
        return false; // no dot
    return ext == "wav" || ext == "aif" || ext == "aiff" || ext == "flac" || ext == "mp3" || ext == "ogg";
}

enum class Kind
{
    other,
    file,
    folder
};

struct FolderId
{
    juce::uint64 device = 0, inode = 0;
    bool operator< (const FolderId& o) const { return std::tie (device, inode) < std::tie (o.device, o.inode); }
};

// Follows links, so a linked file or folder counts as what it points at; anything else (FIFO,
// socket, device, dangling link) is "other" and never opened. The listing itself never enters a
// linked folder (see listAudioFiles).
Kind kindOf (const juce::File& f, FolderId& id)
{
#if JUCE_WINDOWS
    if (f.isDirectory())
        return f.isSymbolicLink() ? Kind::other : Kind::folder; // no inodes to tell cycles by
    return f.existsAsFile() ? Kind::file : Kind::other;
#else
    struct stat st;
    if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return Kind::other;
    id = { (juce::uint64) st.st_dev, (juce::uint64) st.st_ino };
    if (S_ISDIR (st.st_mode))
        return Kind::folder;
    return S_ISREG (st.st_mode) ? Kind::file : Kind::other;
#endif
}

// The hash of the set of paths the index already holds. JUCE's own string hash (h * 101 + c) is a
// sum any index can make collide: "Aa" and "@Æ" hash alike, so do all 2^k paths of k such pairs,
// and the set then compares each of them with every other, n * n / 2 comparisons: 16384 such
// entries held a scan up for 19 s before it looked at a file, twice as many four times as long.
// This one is a polynomial in the path's bytes, seven at a time, modulo 2^61 - 1, at a point drawn
// once per process: two different paths of up to L bytes share a value for at most L / 7 + 1 of
// the 2^61 points, so no index can be written to collide without knowing the point.
class KeyedPathHash
{
public:
    size_t operator() (const juce::String& s) const noexcept
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (s.toRawUTF8());
        const size_t size = std::strlen (s.toRawUTF8());
        static const juce::uint64 point = drawPoint();
        juce::uint64 h = size % prime;
        for (size_t i = 0; i < size; i += 7)
        {
            juce::uint64 word = 0;
            for (size_t k = 0; k < 7 && i + k < size; ++k)
                word |= (juce::uint64) bytes[i + k] << (8 * k);
            h = reduce (multiply (h, point) + word);
        }
        // Spread over all bits: the set keeps the low ones of the hash as its bucket.
        h ^= h >> 31;
        h *= 0x9e3779b97f4a7c15ull;
        return (size_t) (h ^ (h >> 29));
    }

private:
    static constexpr juce::uint64 prime = (juce::uint64 { 1 } << 61) - 1;

    // x modulo 2^61 - 1 for any x below 2^64 - 8.
    static juce::uint64 reduce (juce::uint64 x) noexcept
    {
        x = (x & prime) + (x >> 61);
        return x >= prime ? x - prime : x;
    }

    // a * b modulo 2^61 - 1 for a and b below 2^61, in 64-bit steps: with a = a1 2^31 + a0 and
    // b = b1 2^31 + b0, 2^62 is 2 and 2^61 is 1 modulo the prime.
    static juce::uint64 multiply (juce::uint64 a, juce::uint64 b) noexcept
    {
        const juce::uint64 a1 = a >> 31, a0 = a & 0x7fffffffu, b1 = b >> 31, b0 = b & 0x7fffffffu;
        const juce::uint64 middle = a1 * b0 + a0 * b1; // below 2^62
        const juce::uint64 sum = 2 * (a1 * b1) + (middle >> 30) + ((middle & 0x3fffffffu) << 31) + reduce (a0 * b0);
        return reduce (sum);
    }

    static juce::uint64 drawPoint()
    {
        juce::uint64 bits = (juce::uint64) juce::Time::getHighResolutionTicks();
        try
        {
            std::random_device device;
            bits ^= (juce::uint64) device() << 32 ^ (juce::uint64) device();
        }
        catch (...)
        {
            tv::rethrowIfCancelled();
        }
        return 2 + bits % (prime - 3);
    }
};

// Dot product in double; eight running sums keep the adder pipeline full (this loop is most of
// a scan's time).
double windowDot (const double* a, const double* b, int count)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        s0 += a[j] * b[j];
        s1 += a[j + 1] * b[j + 1];
        s2 += a[j + 2] * b[j + 2];
        s3 += a[j + 3] * b[j + 3];
        s4 += a[j + 4] * b[j + 4];
        s5 += a[j + 5] * b[j + 5];
        s6 += a[j + 6] * b[j + 6];
        s7 += a[j + 7] * b[j + 7];
    }
    for (; j < count; ++j)
        s0 += a[j] * b[j];
    return ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
}
} // namespace

//==============================================================================
int categoryFromName (const juce::String& text)
{
    struct Group
    {
        int category;
        std::initializer_list<const char*> keywords;
    };
    static const Group groups[] = {
        { catTrummor, { "bassdrum", "bass drum", "kick", "drum", "beat", "break", "groove", "trummor", "top loop", "toploop", "full" } },
        { catPerc, { "perc", "shaker", "conga", "bongo", "tom", "clap", "hat", "hihat", "ride", "cymbal", "rim", "tamb" } },
        { catBas, { "bass", "sub", "808", "reese", "bas_", "_bas", "bas " } },
        { catTextur, { "pad", "atmo", "amb", "drone", "texture", "textur", "noise", "fx", "riser", "sweep", "vox", "vocal", "voice", "field", "foley" } },
        { catTon, { "synth", "lead", "chord", "stab", "arp", "key", "piano", "pluck", "melod", "seq", "acid", "bell", "organ" } },
    };

    const auto lower = text.toLowerCase();
    for (const auto& g : groups)
        for (auto* k : g.keywords)
            if (lower.contains (k))
                return g.category;
    return -1;
}

float tempoFromName (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    std::vector<juce::juce_wchar> t;
    for (auto p = lower.getCharPointer(); ! p.isEmpty();)
        t.push_back (p.getAndAdvance());

    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    const auto bpmAt = [&t] (size_t i) { return i + 3 <= t.size() && t[i] == 'b' && t[i + 1] == 'p' && t[i + 2] == 'm'; };
    const size_t size = t.size();

    for (size_t i = 0; i < size;)
    {
        if (! isDigit (t[i]))
        {
            ++i;
            continue;
        }
        size_t end = i;
        int value = 0;
        while (end < size && isDigit (t[end]))
        {
            if (end - i < 4)
                value = value * 10 + (int) (t[end] - '0');
            ++end;
        }
        const size_t len = end - i;

        if (len == 2 || len == 3)
        {
            if (value >= 85 && value <= 180)
                return (float) value;
            if (value >= 60 && value <= 200)
            {
                size_t after = end;
                while (after < size && juce::CharacterFunctions::isWhitespace (t[after]))
                    ++after;
                bool nearBpm = bpmAt (after);
                for (size_t k = (i >= 4 ? i - 4 : 0); ! nearBpm && k + 3 <= i; ++k)
                    nearBpm = bpmAt (k);
                if (nearBpm)
                    return (float) value;
            }
        }
        i = end;
    }
    return 0.0f;
}

int categoryFromFeatures (const SoundFeatures& f)
{
    if (f.periodicity > 0.6f && f.sustainFraction > 0.25f)
        return f.lowRatio > 0.35f ? catBas : catTon;
    if (f.onsetRate > 1.5f)
        return f.lowRatio > 0.22f ? catTrummor : catPerc;
    if (f.periodicity > 0.6f)
        return f.lowRatio > 0.35f ? catBas : catTon;
    if (f.sustainFraction > 0.4f)
        return catTextur;
    if (f.durationSec > 3.0f)
        return catTextur;
    return catOvrigt;
}

SoundFeatures analyseSoundFile (juce::AudioFormatReader& reader)
{
    SoundFeatures f;

    double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate <= 0.0)
        rate = 44100.0;
    const juce::int64 total = juce::jmax ((juce::int64) 0, reader.lengthInSamples);
    f.durationSec = (float) ((double) total / rate);

    if (rate > maxAnalysisRate || reader.numChannels == 0)
        return f;

    const juce::int64 n64 = framesToRead (rate, (int) reader.numChannels, total, 12.0);
    if (n64 < 256)
        return f;
    const int n = (int) n64;

    // Mono mix of the first one or two channels, read in pieces to keep one copy only.
    std::vector<float> x ((size_t) n);
    {
        const int channels = reader.numChannels >= 2 ? 2 : 1;
        constexpr int chunk = 32768;
        juce::AudioBuffer<float> buffer (channels, chunk);
        for (int pos = 0; pos < n; pos += chunk)
        {
            const int count = juce::jmin (chunk, n - pos);
            buffer.clear();
            reader.read (buffer.getArrayOfWritePointers(), channels, pos, count);
            const float* l = buffer.getReadPointer (0);
            if (channels == 2)
            {
                const float* r = buffer.getReadPointer (1);
                for (int i = 0; i < count; ++i)
                    x[(size_t) (pos + i)] = (l[i] + r[i]) * 0.5f;
            }
            else
            {
                std::copy (l, l + count, x.begin() + pos);
            }
        }
    }

    // Share of energy below about 150 Hz.
    {
        const float aL = 1.0f - std::exp (-2.0f * juce::MathConstants<float>::pi * 150.0f / (float) rate);
        float lp = 0.0f;
        double sumX = 0.0, sumLp = 0.0;
        for (float v : x)
        {
            lp += (v - lp) * aL;
            sumX += (double) v * v;
            sumLp += (double) lp * lp;
        }
        if (! std::isfinite (sumX) || sumX < 1.0e-9)
            return f;
        f.lowRatio = (float) (sumLp / sumX);
    }

    // 10 ms loudness frames.
    const int m = juce::jmax (1, (int) (rate * 0.01));
    const int frames = n / m;
    std::vector<float> rms ((size_t) frames);
    float peak = 0.0f;
    for (int k = 0; k < frames; ++k)
    {
        double s = 0.0;
        const float* p = x.data() + (size_t) k * (size_t) m;
        for (int i = 0; i < m; ++i)
            s += (double) p[i] * p[i];
        rms[(size_t) k] = (float) std::sqrt (s / m);
        peak = juce::jmax (peak, rms[(size_t) k]);
    }

    // Onsets and sustain.
    if (frames > 0)
    {
        int onsets = 0, sustained = 0;
        float env = rms[0];
        for (int k = 1; k < frames; ++k)
        {
            const float r = rms[(size_t) k];
            if (r > env * 1.8f && r > peak * 0.12f && r > rms[(size_t) k - 1] * 1.25f)
                ++onsets;
            env = env * 0.85f + r * 0.15f;
            if (r > peak * 0.3f)
                ++sustained;
        }
        f.onsetRate = (float) (onsets / ((double) n / rate));
        f.sustainFraction = (float) sustained / (float) frames;
    }

    // Periodicity: how strongly short windows repeat themselves at pitch-like lags.
    {
        const int W = juce::jmin ((int) (rate * 0.05), n);
        const int lagMin = (int) (rate / 1000.0);
        const int lagMax = juce::jmin ((int) (rate / 40.0), W - 1);
        if (W > 0 && W < n)
        {
            std::vector<double> energy ((size_t) W + 1), w ((size_t) W);
            const int step = juce::jmax (W, n / 40);
            double sum = 0.0;
            int counted = 0;
            for (int start = 0;;)
            {
                energy[0] = 0.0;
                for (int j = 0; j < W; ++j)
                {
                    w[(size_t) j] = x[(size_t) (start + j)];
                    energy[(size_t) j + 1] = energy[(size_t) j] + w[(size_t) j] * w[(size_t) j];
                }

                if (energy[(size_t) W] >= W * 1.0e-6)
                {
                    double prev2 = 1.0, prev1 = 1.0, low = 1.0, best = 0.0;
                    for (int L = lagMin; L < lagMax; L += 2)
                    {
                        const double ea = energy[(size_t) (W - L)];
                        const double eb = energy[(size_t) W] - energy[(size_t) L];
                        const double r = windowDot (w.data(), w.data() + L, W - L) / (std::sqrt (juce::jmax (0.0, ea * eb)) + 1.0e-12);
                        low = juce::jmin (low, r);
                        if (prev1 > prev2 && prev1 >= r && L > lagMin + 4 && prev1 - low > 0.5)
                            best = juce::jmax (best, prev1);
                        prev2 = prev1;
                        prev1 = r;
                    }
                    sum += best;
                    ++counted;
                }

                start += step;
                if (counted >= 40 || start + W >= n)
                    break;
            }
            f.periodicity = counted > 0 ? (float) (sum / counted) : 0.0f;
        }
    }

    // Tempo from the autocorrelation of the onset strength, lags of 350-750 ms.
    if (frames > 200 && f.onsetRate > 1.0f)
    {
        std::vector<float> flux ((size_t) frames, 0.0f);
        for (int k = 1; k < frames; ++k)
            flux[(size_t) k] = juce::jmax (0.0f, rms[(size_t) k] - rms[(size_t) k - 1]);

        int bestLag = 0;
        double bestC = 0.0;
        for (int L = 35; L <= 75; ++L)
        {
            double c = 0.0;
            for (int j = 0; j + L < frames; ++j)
                c += (double) flux[(size_t) j] * flux[(size_t) (j + L)];
            if (c > bestC)
            {
                bestC = c;
                bestLag = L;
            }
        }
        if (bestLag > 0)
            f.tempo = (float) std::round (6000.0 / bestLag);
    }

    return f;
}

//==============================================================================
juce::StringArray listAudioFiles (const juce::File& folder, int maxFiles, const std::atomic<bool>& cancel)
{
    juce::StringArray found;
    std::set<FolderId> visited;
    std::vector<juce::File> pending;

    FolderId id;
    if (kindOf (folder, id) != Kind::folder)
        return found;
    visited.insert (id);
    pending.push_back (folder);

    // Each file and folder is sorted with the name the listing gives: taking it from the path in
    // every comparison made two strings each time.
    using Named = std::pair<juce::String, juce::File>;
    const auto natural = [] (const Named& a, const Named& b) { return compareNatural (a.first, b.first) < 0; };

    // Depth first: a folder's own files in natural order, then its sub-folders in natural order.
    while (! pending.empty() && found.size() < maxFiles)
    {
        const auto dir = pending.back();
        pending.pop_back();

        std::vector<Named> files, folders;
        bool cancelled = false;
        gj::forEachFolderEntry (dir, [&] (const gj::FolderEntry& entry)
        {
            if (cancel.load (std::memory_order_relaxed))
            {
                cancelled = true;
                return false;
            }
            switch (entry.kind)
            {
                case gj::FolderEntry::Kind::folder:
                    // A linked folder leads either back into the tree, which the walk reaches
                    // anyway, or out of it (to a parent, to "/"): never into it. Linked files
                    // are kept, wherever they point: a kit folder of links is a producer's habit.
                    // The inode set still guards against a folder seen twice through bind mounts.
                    if (! entry.link && visited.insert ({ entry.device, entry.inode }).second)
                        folders.emplace_back (entry.name, entry.file);
                    break;
                case gj::FolderEntry::Kind::file:
                    if (hasAudioExtension (entry.name))
                        files.emplace_back (entry.name, entry.file);
                    break;
                case gj::FolderEntry::Kind::other:
                    break;
            }
            return true;
        });
        if (cancelled)
            return {};

        std::sort (files.begin(), files.end(), natural);
        std::sort (folders.begin(), folders.end(), natural);
        for (const auto& f : files)
        {
            if (found.size() >= maxFiles)
                break;
            found.add (f.second.getFullPathName());
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            pending.push_back (it->second);
    }
    return found;
}

//==============================================================================
void Library::startScan (const juce::String& folder)
{
    // Every path the scan finds begins with the folder's: one that is no UTF-8 would be written
    // into the index in a form that reads back as another path or makes the index unreadable.
    if (! juce::File::isAbsolutePath (folder) || ! isKeepablePath (folder) || ! juce::File (folder).isDirectory())
        return;

    bool expected = false;
    if (! scanning.compare_exchange_strong (expected, true))
        return;

    if (scanThread.joinable())
        scanThread.join();

    cancelScan = false;
    scannedCount = 0;
    foundCount = 0;
    {
        std::lock_guard<std::mutex> lock (mutex);
        rootFolderName = juce::File (folder).getFileName();
        if (rootFolderName.isEmpty())
            rootFolderName = folder;
    }

    try
    {
        scanThread = std::thread ([this, folder] { scanFolderJob (folder); });
    }
    catch (...)
    {
        tv::rethrowIfCancelled();
        scanning = false;
    }
}

namespace
{
// Samples a compressed file has already given, served as a reader: the analysis then decodes the
// file once, and only as far as it really goes.
class DecodedReader : public juce::AudioFormatReader
{
public:
    DecodedReader (const juce::AudioFormatReader& source, juce::AudioBuffer<float> decodedAudio, juce::int64 length)
        : juce::AudioFormatReader (nullptr, source.getFormatName()), audio (std::move (decodedAudio))
    {
        sampleRate = source.sampleRate;
        numChannels = source.numChannels >= 2 ? 2u : 1u;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = length;
    }

    bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 start, int count) override
    {
        const auto have = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, audio.getNumSamples() - start);
        for (int ch = 0; ch < numDest; ++ch)
        {
            if (dest[ch] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[ch]) + destOffset;
            if (have > 0 && audio.getNumChannels() > 0)
                std::copy_n (audio.getReadPointer (juce::jmin (ch, audio.getNumChannels() - 1), (int) start), have, out);
            std::fill (out + juce::jmax (0, have), out + count, 0.0f);
        }
        return true;
    }

private:
    juce::AudioBuffer<float> audio;
};

// A PCM file's reader already stops at its data; a compressed file's header may declare far more
// than it holds, so its first twelve seconds are decoded first and measured from memory.
SoundFeatures analyseChecked (CheckedReader& reader)
{
    const double rate = reader->sampleRate;
    if (reader.check().kind != AudioFileCheck::Kind::other || ! (rate > 0.0 && rate <= maxAnalysisRate))
        return analyseSoundFile (*reader.get());
    const auto wanted = reader.framesToRead (12.0);
    juce::AudioBuffer<float> decoded;
    if (! reader.readFrames (wanted, decoded))
        decoded.setSize (1, 0);
    // Ran dry before twelve seconds: the file is as long as what it gave, whatever its header says.
    const auto length = decoded.getNumSamples() < wanted ? (int64_t) decoded.getNumSamples() : reader.usableLength();
    DecodedReader memory (*reader.get(), std::move (decoded), length);
    return analyseSoundFile (memory);
}
} // namespace

void Library::scanFolderJob (const juce::String& folder)
{
    const juce::File root (folder);
    const auto base = root.getFullPathName();
    // Keywords count from the scanned folder's own name downward, never from the folders above it.
    const auto rootName = root.getFileName();

    const auto files = listAudioFiles (root, maxScanFiles, cancelScan);
    foundCount = files.size();

    std::unordered_set<juce::String, KeyedPathHash> known;
    {
        std::lock_guard<std::mutex> lock (mutex);
        known.reserve (entries.size());
        for (const auto& e : entries)
            known.insert (e.path);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::vector<LibraryEntry> batch;
    for (const auto& path : files)
    {
        if (cancelScan.load())
            break;
        ++scannedCount;
        if (known.count (path) != 0)
            continue;

        try
        {
            const juce::File file (path);
            // The tree may have changed since it was listed; a FIFO would block the reader.
            if (! isRegularFile (path))
                continue;
            // A file whose chunks lie about their sizes never reaches a reader: it is listed
            // without sound analysis. Other files no reader takes are not audio and are skipped.
            SoundFeatures features;
            {
                auto reader = CheckedReader::open (formats, file);
                if (! reader && ! reader.check().refused)
                    continue;
                if (reader)
                    features = analyseChecked (reader);
            }

            LibraryEntry entry;
            entry.path = path;
            entry.name = nameFromPath (path);
            entry.seconds = features.durationSec;
            entry.favourite = false;

            const auto keywordText = path.startsWith (base) ? rootName + path.substring (base.length()) : path;
            entry.category = categoryFromName (keywordText);
            if (entry.category < 0)
                entry.category = categoryFromFeatures (features);

            const float nameTempo = tempoFromName (entry.name);
            entry.bpm = nameTempo > 0.0f ? nameTempo : (features.durationSec >= 1.5f ? features.tempo : 0.0f);

            known.insert (path);
            batch.push_back (std::move (entry));
        }
        catch (...)
        {
            tv::rethrowIfCancelled();
            continue; // one unreadable file never ends the scan
        }

        if ((int) batch.size() >= scanBatchSize)
            appendEntries (batch);
    }

    appendEntries (batch);
    saveIndex();
    scanning = false;
}
} // namespace tv
