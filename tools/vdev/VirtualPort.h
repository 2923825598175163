#pragma once

#include <string>

#include "platform/posix/UniqueFd.h"

namespace vdev {

// A pseudo-terminal whose slave is raw and closed again at once: the
// program keeps only the master, since a slave that anyone holds open is a
// port in use to the server. The master is non-blocking and close-on-exec.
// Throws std::system_error when the pseudo-terminal cannot be made.
class VirtualPort {
 public:
  VirtualPort();

  // -1 while unplugged.
  int Master() const { return fMaster.get(); }
  const std::string& SlavePath() const { return fSlavePath; }

  // Closes the master: whoever has the slave open sees it hang up, as a
  // USB adapter pulled out.
  void Unplug() { fMaster.reset(); }
  bool Plugged() const { return fMaster.valid(); }
  // A fresh pseudo-terminal in place of the old one.
  void PlugIn();

 private:
  platform::posix::UniqueFd fMaster;
  std::string fSlavePath;
};

// The link COM<n> in a directory, pointing at a slave; removed when the
// object goes, if it still points there. Throws std::system_error when the
// link cannot be made (EEXIST when the name is taken).
class PortLink {
 public:
  PortLink(const std::string& dir, int com, const std::string& target);
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;
  ~PortLink();

  const std::string& Path() const { return fPath; }

  // Removes the link (if it still points at its target), and makes it
  // again pointing at `target`; Relink throws as the constructor does.
  void Remove();
  void Relink(const std::string& target);

 private:
  std::string fPath;
  std::string fTarget;
};

}  // namespace vdev
