// Reading video files back with Debian's ffprobe and ffmpeg, for the tests of
// the recordings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs a shell command and returns what it printed on standard output.
inline std::string commandOutput(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

inline bool haveFfmpeg() { return commandOutput("command -v ffprobe && command -v ffmpeg").find("ffmpeg") != std::string::npos; }

// "key=value" of one stream (v:0 or a:0) as ffprobe reports it, "" when absent.
inline std::string probeField(const std::string& path, const char* stream, const char* key, bool countFrames = false)
{
    std::string out = commandOutput(std::string("ffprobe -v error ") + (countFrames ? "-count_frames " : "") +
                                    "-select_streams " + stream + " -show_entries stream=" + key +
                                    " -of default=noprint_wrappers=1 '" + path + "' 2>/dev/null");
    std::string prefix = std::string(key) + "=";
    size_t at = out.find(prefix);
    if (at == std::string::npos) return "";
    size_t end = out.find('\n', at);
    return out.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

inline std::string probeFormatField(const std::string& path, const char* key)
{
    std::string out = commandOutput("ffprobe -v error -show_entries format=" + std::string(key) +
                                    " -of default=noprint_wrappers=1:nokey=1 '" + path + "' 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Every video frame decoded as 32-bit B, G, R, A words, top row first.
inline std::vector<uint32_t> decodeVideo(const std::string& path, const std::string& filter = "")
{
    std::string out = commandOutput("ffmpeg -v error -i '" + path + "' -map 0:v " +
                                    (filter.empty() ? "" : "-vf '" + filter + "' -vsync 0 ") +
                                    "-f rawvideo -pix_fmt bgra - 2>/dev/null");
    std::vector<uint32_t> words(out.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), out.data(), words.size() * 4);
    return words;
}

// The audio track as signed 16-bit samples.
inline std::vector<int16_t> decodeAudio(const std::string& path)
{
    std::string out = commandOutput("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -acodec pcm_s16le - 2>/dev/null");
    std::vector<int16_t> samples(out.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), out.data(), samples.size() * 2);
    return samples;
}
