/*
 * Closes a held descriptor once, early on request or at destruction.
 */
#include "platform/filedescriptor.h"

#include <unistd.h>

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileDescriptor::close()
{
    const int fd = m_fd;
    // Cleared first so the destructor does not close the number again.
    m_fd = -1;
    return fd >= 0 && ::close(fd) == 0;
}
