// libvtplatform.so is assembled from the object libraries of the platform's
// folders; this file only gives the library a translation unit of its own.
namespace vt {
const char* PlatformName() {
    return "vtplatform";
}
}  // namespace vt
