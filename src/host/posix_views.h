// Mapped views of the files the run reads, and what keeps a file cut short
// under a view from ending the process.
//
// Reading a mapped page of a file that another program has since cut short
// raises SIGBUS, and so does a page the disk cannot give. For an address in
// a view the handler puts zeros in place of the rest of the view and marks
// it failed, so that the run reports the file as it would a failed read;
// any other SIGBUS ends the process as it always does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace host {

// Installs the bus-error handler; called once, at the start of the process.
void handleBusErrorsInViews();

bool mapView(int fd, std::uint64_t offset, std::size_t size, FileView* view);
int failureOfView(const FileView& view);
void unmapFileView(FileView* view);

}  // namespace host
