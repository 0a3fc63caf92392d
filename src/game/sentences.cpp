// GWSOURCE.TXT and its index GWINDEX.GAM: validating the index against the
// sentence file, building it, marking sentences held by the board, and
// fetching a sentence's text with one seek.
#include "game/sentences.h"

#include "platform/files.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "terminal/output.h"

#include <cstring>
#include <vector>

bool index_rebuilt = false;

namespace {

int source_file = -1;
int index_file = -1;
sentence_index_header index_header = {0, 0};

// Covers the largest index there can be, so a build holds every byte any
// reader or marker could reach, whatever length the file has at the moment.
constexpr int64_t BUILD_LOCK_LENGTH = INDEX_BUILD_LOCK_LENGTH;
constexpr int SCAN_BLOCK = 64 * 1024;
constexpr int RECORDS_PER_WRITE = 4096;
constexpr int FETCH_BLOCK = 256;

int64_t record_offset(int n) {
    return INDEX_HEADER_SIZE + int64_t(n - 1) * INDEX_RECORD_SIZE;
}

int32_t source_length_now() {
    int64_t len = pf_length(source_file);
    return len < 0 ? 0 : int32_t(uint32_t(uint64_t(len)));
}

// -------------------------------------------------------------------------
// One node at a time builds the index, and nobody validates a half-built one.
//
// The build lock is an exclusive byte-range lock on the index handle over
// [0, 6 + 6 * 32767): every byte an index of any size can have. It is taken
// before the header is read for validation and held through a rebuild, which
// truncates and rewrites the file in place (the file is created if missing,
// never deleted, so every node keeps working on the same file). A second node
// validating at the same moment waits for the lock and then finds the index
// just built and valid. Readers of records (draws, fetches) that reach the
// locked bytes are refused by the system and retry, so they never see the
// count of 0 that a build starts from. Marks and releases take the ordinary
// whole-file lock, which overlaps the build range, so they wait for a build.
// A reset (the clearing of the game data) truncates the file to 0 under the
// same lock; an index of length 0 counts as missing at the next opening.
// The build lock is the index's lock: the phrase table's lock, when needed,
// is always taken before it.
// -------------------------------------------------------------------------
bool take_build_lock(int fd) {
    return range_lock(fd, BUILD_LOCK_LENGTH);
}

void drop_build_lock(int fd) {
    range_unlock(fd, BUILD_LOCK_LENGTH);
}

bool write_index_header(const sentence_index_header& h) {
    uint8_t buf[INDEX_HEADER_SIZE];
    encode_index_header(h, buf);
    if (pf_seek(index_file, 0, 0) != 0) return false;
    return share_write(index_file, buf, INDEX_HEADER_SIZE) == INDEX_HEADER_SIZE;
}

struct index_builder {
    std::vector<uint8_t> pending;
    bool ok = true;
};

void add_sentence(index_builder* b, int32_t offset) {
    if (index_header.sentence_count % 100 == 0) emit_text(".");
    ++index_header.sentence_count;
    uint8_t rec[INDEX_RECORD_SIZE];
    encode_index_rec({offset, 0}, rec);
    b->pending.insert(b->pending.end(), rec, rec + INDEX_RECORD_SIZE);
}

void flush_records(index_builder* b) {
    if (b->pending.empty()) return;
    int n = int(b->pending.size());
    if (share_write(index_file, b->pending.data(), n) != n) b->ok = false;
    b->pending.clear();
}

// Scans the sentence file in large blocks; the records come out exactly as
// a byte-by-byte scan would write them. Returns false when a write failed.
bool scan_sentences() {
    index_builder b;
    b.pending.reserve(RECORDS_PER_WRITE * INDEX_RECORD_SIZE);
    std::vector<uint8_t> block(SCAN_BLOCK);
    pf_seek(source_file, 0, 0);
    uint32_t position = 0;
    bool inside = false;
    while (index_header.sentence_count < MAX_SENTENCES) {
        int got = share_read(source_file, block.data(), SCAN_BLOCK);
        if (got <= 0) break;
        for (int i = 0; i < got && index_header.sentence_count < MAX_SENTENCES; ++i, ++position) {
            if (!sentence_starts_at(block[i], &inside)) continue;
            add_sentence(&b, int32_t(position));
            if (int(b.pending.size()) >= RECORDS_PER_WRITE * INDEX_RECORD_SIZE) flush_records(&b);
        }
    }
    flush_records(&b);
    return b.ok;
}

// Rebuilds the index in place; the caller holds the build lock.
bool build_sentence_index() {
    index_rebuilt = true;
    if (pf_truncate(index_file, 0) != 0) return false;
    index_header = {source_length_now(), 0};
    if (!write_index_header(index_header)) return false;
    bool ok = scan_sentences();
    emit_crlf();
    return write_index_header(index_header) && ok;
}

// Under the build lock: true when the index on disk belongs to the sentence
// file as it is now. Shows the message that announces a re-creation.
bool index_is_current() {
    int64_t length = pf_length(index_file);
    if (length <= 0) {
        emit_line("\x01NCreating Sentence Index File...");
        return false;
    }
    uint8_t buf[INDEX_HEADER_SIZE] = {};
    pf_seek(index_file, 0, 0);
    if (share_read(index_file, buf, INDEX_HEADER_SIZE) < 0) {
        emit_line("\x01NError reading Index File, must re-create...");
        return false;
    }
    // A short read leaves the missing header bytes at 0.
    sentence_index_header h = decode_index_header(buf);
    if (h.source_length != source_length_now()) {
        emit_line("\x01NSentence File has been modified, must re-create Index File...");
        return false;
    }
    if (h.sentence_count < 0 || length < record_offset(h.sentence_count + 1)) {
        emit_line("\x01NError reading Index File, must re-create...");
        return false;
    }
    index_header = h;
    return true;
}

void close_handle(int* fd) {
    if (*fd >= 0) pf_close(*fd);
    *fd = -1;
}

enum index_opening { INDEX_UNAVAILABLE, INDEX_TO_VALIDATE, INDEX_TO_BUILD };

// Opens the index for reading and writing, creating it (empty) when it is
// missing, without ever deleting or truncating it here: another node may be
// using it. An empty file is then built under the lock.
index_opening open_index_file() {
    index_opening result = INDEX_TO_VALIDATE;
    if (pf_exists(INDEX_FILE)) {
        index_file = share_open(INDEX_FILE);
        if (index_file >= 0) return INDEX_TO_VALIDATE;
        emit_line("\x01NError opening Index File, must re-create...");
        index_file = share_create(INDEX_FILE);
        result = INDEX_TO_BUILD;
    } else {
        int fd = pf_open(INDEX_FILE, PF_RDWR | PF_CREATE);
        index_file = fd >= 0 ? fd : -1;
        if (index_file < 0) {
            // What the creating open of the build says when it fails.
            emit_line("\x01NCreating Sentence Index File...");
            emit_fmt_line("Error creating file %s.", INDEX_FILE);
        }
    }
    if (index_file >= 0) return result;
    index_file = -1;
    emit_line("\x01NCannot create Index File!");
    return INDEX_UNAVAILABLE;
}

void set_in_use(int n, int16_t value) {
    if (index_file < 0 || n < 1 || n > sentence_count()) return;
    region_lock(index_file);
    sentence_index_rec rec;
    if (read_sentence_record(n, &rec)) {
        rec.in_use = value;
        uint8_t buf[INDEX_RECORD_SIZE];
        encode_index_rec(rec, buf);
        if (pf_seek(index_file, record_offset(n), 0) == record_offset(n))
            share_write(index_file, buf, INDEX_RECORD_SIZE);
    }
    region_unlock(index_file);
}

} // namespace

void encode_index_header(const sentence_index_header& h, uint8_t out[INDEX_HEADER_SIZE]) {
    put_i32(out + SOURCE_LENGTH_AT, h.source_length);
    put_i16(out + SENTENCE_COUNT_AT, h.sentence_count);
}

sentence_index_header decode_index_header(const uint8_t in[INDEX_HEADER_SIZE]) {
    return {get_i32(in + SOURCE_LENGTH_AT), get_i16(in + SENTENCE_COUNT_AT)};
}

void encode_index_rec(const sentence_index_rec& r, uint8_t out[INDEX_RECORD_SIZE]) {
    put_i32(out + SENTENCE_OFFSET_AT, r.sentence_offset);
    put_i16(out + IN_USE_AT, r.in_use);
}

sentence_index_rec decode_index_rec(const uint8_t in[INDEX_RECORD_SIZE]) {
    return {get_i32(in + SENTENCE_OFFSET_AT), get_i16(in + IN_USE_AT)};
}

std::vector<int32_t> sentence_offsets(const uint8_t* data, size_t size) {
    std::vector<int32_t> offsets;
    bool inside = false;
    for (size_t i = 0; i < size && offsets.size() < size_t(MAX_SENTENCES); ++i)
        if (sentence_starts_at(data[i], &inside)) offsets.push_back(int32_t(i));
    return offsets;
}

int sentence_text_at(const uint8_t* data, size_t size, int32_t offset, char* out, int max) {
    int length = 0;
    for (size_t i = offset < 0 ? size : size_t(offset); i < size && length < max; ++i) {
        if (ends_sentence_text(data[i])) break;
        if (kept_in_sentence_text(data[i])) out[length++] = char(data[i]);
    }
    out[length] = 0;
    return length;
}

bool open_sentence_index() {
    index_rebuilt = false;
    close_sentence_index();
    source_file = share_open_read(SENTENCE_FILE);
    if (source_file < 0) {
        source_file = -1;
        emit_line("\x01NCan't open sentence file!");
        return false;
    }
    index_opening opening = open_index_file();
    if (opening == INDEX_UNAVAILABLE) {
        close_sentence_index();
        return false;
    }
    bool held = take_build_lock(index_file);
    bool ok = (opening == INDEX_TO_VALIDATE && index_is_current()) || build_sentence_index();
    if (held) drop_build_lock(index_file);
    if (!ok) {
        emit_line("\x01NCannot create Index File!");
        close_sentence_index();
        return false;
    }
    if (index_header.sentence_count <= 0) {
        emit_line("\x01NThe sentence file holds no sentences!");
        close_sentence_index();
        return false;
    }
    return true;
}

void close_sentence_index() {
    if (index_file >= 0) region_unlock(index_file);
    close_handle(&index_file);
    close_handle(&source_file);
    index_header = {0, 0};
}

int sentence_count() {
    int count = index_header.sentence_count;
    return count < 0 ? 0 : count;
}

bool read_sentence_record(int n, sentence_index_rec* rec) {
    if (index_file < 0 || n < 1 || n > sentence_count()) return false;
    if (pf_seek(index_file, record_offset(n), 0) != record_offset(n)) return false;
    uint8_t buf[INDEX_RECORD_SIZE];
    if (share_read(index_file, buf, INDEX_RECORD_SIZE) != INDEX_RECORD_SIZE) return false;
    *rec = decode_index_rec(buf);
    return true;
}

int read_sentence_records(uint8_t* out, int first, int count) {
    if (index_file < 0 || first < 1 || count <= 0) return 0;
    if (pf_seek(index_file, record_offset(first), 0) != record_offset(first)) return 0;
    int got = share_read(index_file, out, count * INDEX_RECORD_SIZE);
    return got < 0 ? 0 : got / INDEX_RECORD_SIZE;
}

void mark_sentence_in_use(int n) {
    set_in_use(n, -1);
}

void release_sentence(int n) {
    set_in_use(n, 0);
}

int fetch_sentence(int n, char* out, int max) {
    if (max < 0) max = 0;
    out[0] = 0;
    sentence_index_rec rec;
    if (source_file < 0 || !read_sentence_record(n, &rec)) return 0;
    if (rec.sentence_offset < 0 || rec.sentence_offset >= pf_length(source_file)) return 0;
    if (pf_seek(source_file, rec.sentence_offset, 0) != rec.sentence_offset) return 0;
    int length = 0;
    uint8_t block[FETCH_BLOCK];
    bool done = false;
    while (!done && length < max) {
        int got = share_read(source_file, block, FETCH_BLOCK);
        if (got <= 0) break;
        for (int i = 0; i < got && length < max; ++i) {
            if (ends_sentence_text(block[i])) {
                done = true;
                break;
            }
            if (kept_in_sentence_text(block[i])) out[length++] = char(block[i]);
        }
    }
    out[length] = 0;
    return length;
}

void discard_sentence_index() {
    int fd = index_file;
    if (fd < 0) {
        if (!pf_exists(INDEX_FILE)) return;
        fd = pf_open(INDEX_FILE, PF_RDWR);
        if (fd < 0) return;
    }
    bool held = take_build_lock(fd);
    pf_truncate(fd, 0);
    if (held) drop_build_lock(fd);
    if (fd == index_file) {
        index_header = {0, 0};
    } else {
        pf_close(fd);
    }
}
