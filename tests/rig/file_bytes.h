// Raw file bytes in and out for tests that lay game files down by hand, and
// a sentence file of numbered lines.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

// The whole file, or nothing when it cannot be opened.
inline std::string read_bytes(const char* path) {
    std::string out;
    int fd = open(path, O_RDONLY);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fd);
    return out;
}

inline std::string read_bytes(const std::string& path) {
    return read_bytes(path.c_str());
}

inline void put_bytes(const char* path, const std::string& data, int mode_flags) {
    int fd = open(path, O_WRONLY | O_CREAT | mode_flags, 0666);
    ASSERT_GE(fd, 0) << path;
    ssize_t written = write(fd, data.data(), data.size());
    close(fd);
    ASSERT_EQ(written, ssize_t(data.size())) << path;
}

inline void write_bytes(const char* path, const std::string& data) {
    put_bytes(path, data, O_TRUNC);
}

inline void append_bytes(const char* path, const std::string& data) {
    put_bytes(path, data, O_APPEND);
}

inline void write_bytes(const std::string& path, const std::string& data) {
    write_bytes(path.c_str(), data);
}

// Writes bytes into the file at offset at through a handle of its own, as
// another node's write lands; a file shorter than at grows with zeros.
inline void put_bytes_at(const std::string& path, off_t at, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ssize_t written = pwrite(fd, bytes.data(), bytes.size(), at);
    close(fd);
    ASSERT_EQ(written, ssize_t(bytes.size())) << path;
}

// "Sentence number 1" to "Sentence number <count>", one per CR LF line.
inline std::string numbered_sentences(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "Sentence number " + std::to_string(i) + "\r\n";
    return s;
}
