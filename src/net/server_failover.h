#pragma once
// Which failures at one server send a download on to the next server of its
// list (mirrors): the server could not be reached or did not answer in time,
// answered 5xx, broke off beyond the reconnects, its TLS was refused, or it
// served other bytes than the release manifest lists (another size or
// SHA-256: a mirror needs no trust of its own). An answer such as 404 is the
// server's word on the file and ends the download; so do a full disk, a
// failed write and a stop, which no other server mends. A package whose
// signature fails is taken from the next server by the caller that checks it.
namespace trellan {

[[nodiscard]] bool WorthTheNextServer(int status);

}  // namespace trellan
