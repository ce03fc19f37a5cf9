#pragma once

// An open file descriptor that is closed on every way out of a scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes now; whether the close succeeded (some file systems report a failed write only
    // here).
    bool close();

private:
    int m_fd;
};
