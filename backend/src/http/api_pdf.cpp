// Endpoint group: the stored PDF. GET /references/{id}/pdf answers the reference's own stored file
// (its path comes from the library, never from the request) as application/pdf, one range at a
// time when the Range header asks for one (206 with Content-Range; 416 past the end). The file is
// read as it is sent, never whole into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "api.hpp"
#include "byte_range.hpp"

namespace carrel::api {
namespace {

// An open file, closed with its last owner.
struct OpenFile {
  int fd = -1;
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

// Sends [offset, offset + length) of `file` through the response's content provider.
void send_file_part(httplib::Response& response, std::shared_ptr<OpenFile> file, std::uint64_t offset,
                    std::uint64_t length) {
  response.set_content_provider(
      length, "application/pdf", [file, offset](std::size_t at, std::size_t wanted, httplib::DataSink& sink) {
        char buffer[1 << 16];
        ssize_t n = ::pread(file->fd, buffer, std::min(wanted, sizeof buffer), static_cast<off_t>(offset + at));
        if (n <= 0) return false;  // the file shrank or failed: the answer ends short
        return sink.write(buffer, static_cast<std::size_t>(n));
      });
}

}  // namespace

void register_pdf_routes(Routes& routes) {
  routes.get("/references/([^/]+)/pdf", [](Call& c) {
    auto record = get_reference(c.params[0]);
    if (!record) throw ApiError(404, "Reference not found.");
    auto file = std::make_shared<OpenFile>(record->pdf_path);
    struct stat info {};
    if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode))
      throw ApiError(404, "The reference's PDF file is missing.");
    const auto size = static_cast<std::uint64_t>(info.st_size);

    c.response.set_header("Accept-Ranges", "bytes");
    c.response.set_header("Content-Disposition", "inline");
    ByteRange range = byte_range(c.request.get_header_value("Range"), size);
    switch (range.kind) {
      case ByteRange::Kind::unsatisfiable:
        c.response.set_header("Content-Range", "bytes */" + std::to_string(size));
        throw ApiError(416, "Range Not Satisfiable");
      case ByteRange::Kind::part:
        c.response.status = 206;
        c.response.set_header("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                                   std::to_string(range.offset + range.length - 1) + "/" +
                                                   std::to_string(size));
        send_file_part(c.response, std::move(file), range.offset, range.length);
        return;
      case ByteRange::Kind::whole:
        c.response.status = 200;
        send_file_part(c.response, std::move(file), 0, size);
        return;
    }
  });
}

}  // namespace carrel::api
