// Storing an object in a file and loading it back: a 2D transform stored through a pointer record
// of a big-endian archive and written as a file, then loaded twice, once through qcMemoryArchive
// over the file's bytes and once through qcArchive over a std::filebuf.
//
//   tqx_example_store_and_load [FILE]
//
// FILE defaults to "transform.tqxa". It prints what it stored, with the header's two bytes, and
// what each load gave. Status 1 when the file cannot be written or read or a load differs from
// what was stored, 2 when the file holds no archive of a 2D transform.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <tqx/tqx.h>

namespace {

// The object of the archive's next pointer record, as a 2D transform: the archive creates it from
// the class name the record carries, and the caller owns it (here through a counted handle). An
// object of another class is dropped: the handle is then empty. Raises the archive's errors.
qc2XformHandle loadTransform(qcArchive& archive) {
    qcPersistent* loaded = nullptr;
    archive.archivePersistentPointer(nullptr, &loaded);
    auto* transform = dynamic_cast<qc2XformBase*>(loaded);
    if (!transform) delete loaded;
    return qc2XformHandle(transform);
}

std::wstring pointText(const qc2Vect& p) {
    wchar_t text[64];
    std::swprintf(text, 64, L"(%g, %g)", p.x, p.y);
    return text;
}

// The file's bytes, at most `limit` of them; false when it cannot be read or is longer.
bool readFile(const std::string& path, std::size_t limit, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || static_cast<std::size_t>(size) > limit) return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(bytes.data(), size));
}

}  // namespace

int qf_applicationMain(int argc, wchar_t* argv[]) {
    const std::wstring name = argc > 1 ? argv[1] : L"transform.tqxa";
    std::string file, why = "the name is not valid text";
    if (!qf_wideToUtf8(file, name)) {
        qf_stdErrWrite(L"cannot write " + name + L": " + qf_systemTextToWide(why) + L"\n");
        return 1;
    }

    // A quarter turn, then a shift by (10, 20): (1, 0) goes to (10, 21).
    qc2XformLinear stored(qc2Vect(10, 20), qc2Matrix(0, -1, 1, 0));
    const qc2Vect probe(1, 0);
    const qc2Vect expected = stored.mapPoint(probe);

    // Storing: a qcArchive in store mode over a stream buffer, here one in memory. Its owner
    // writes the header, then the objects, and finishes the archive before using its bytes. The
    // byte order is the writer's choice; the header records it.
    std::string bytes;
    {
        qcStrstreambuf buffer;
        qcArchive archive(&buffer, qcArchive::store, qcArchive::bigEndian, false);
        archive.archiveHeader();
        archive.archivePersistentPointer(&stored, nullptr);  // the class name, then the body
        archive.finishQuietly();
        bytes = buffer.text();
    }
    // The file stands under its name only whole, never written through a link.
    if (!tqx::platform::writeWholeFile(file, bytes, &why)) {
        qf_stdErrWrite(L"cannot write " + name + L": " + qf_systemTextToWide(why) + L"\n");
        return 1;
    }
    wchar_t header[8];
    std::swprintf(header, 8, L"%02X %02X", static_cast<unsigned char>(bytes[0]),
                  static_cast<unsigned char>(bytes[1]));
    qf_conStdOutWrite(L"stored a qc2XformLinear in " + name + L": " +
                      std::to_wstring(bytes.size()) + L" bytes, header " + header +
                      L" (version 1, not seekable, big-endian), " + pointText(probe) + L" -> " +
                      pointText(expected) + L"\n");

    try {
        // Loading from memory: qcMemoryArchive reads the header itself, on construction, and
        // reads the values in the order the header gives, whatever the host's.
        std::vector<char> block;
        if (!readFile(file, 1 << 20, block)) {
            qf_stdErrWrite(L"cannot read " + name + L", or it is over 1 MiB\n");
            return 1;
        }
        qcMemoryArchive fromMemory(block.data(), static_cast<q_Int32>(block.size()), false, false);
        const qc2XformHandle first = loadTransform(fromMemory);

        // Loading from a stream: a qcArchive in load mode over a std::filebuf. As when storing,
        // its owner reads the header; the byte order given here gives way to the header's.
        std::filebuf stream;
        if (!stream.open(file, std::ios::in | std::ios::binary)) {
            qf_stdErrWrite(L"cannot read " + name + L"\n");
            return 1;
        }
        qcArchive fromStream(&stream, qcArchive::load, qcArchive::littleEndian, false);
        fromStream.archiveHeader();
        const qc2XformHandle second = loadTransform(fromStream);

        if (first.isNull() || second.isNull()) {
            qf_stdErrWrite(name + L" holds no 2D transform\n");
            return 2;
        }
        int status = 0;
        const std::pair<const wchar_t*, const qc2XformHandle*> loads[] = {
            {L"qcMemoryArchive", &first}, {L"qcArchive over a std::filebuf", &second}};
        for (const auto& [how, loaded] : loads) {
            const qc2Vect p = (*loaded)->mapPoint(probe);
            const bool same = p.x == expected.x && p.y == expected.y;
            if (!same) status = 1;
            qf_conStdOutWrite(L"loaded through " + std::wstring(how) + L": " + pointText(probe) +
                              L" -> " + pointText(p) + (same ? L", as stored\n" : L", changed\n"));
        }
        return status;
    } catch (const qcArchive::Errors& e) {  // no archive, a cut one, a class not known here
        std::wstring text;
        qf_exceptionText(e, text, true);
        qf_stdErrWrite(name + L" holds no archive of a 2D transform: " + text + L"\n");
        return 2;
    }
}
