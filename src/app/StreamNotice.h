#pragma once

#include "host/Notice.h"

#include <cstdio>

// The service's notices: one line each on a stream, title then text.
class StreamNotice : public Notice
{
  public:
    explicit StreamNotice(FILE* stream = stderr) : m_stream(stream) {}
    void show(const QString& title, const QString& text) override;
    int count() const { return m_count; }

  private:
    FILE* m_stream;
    int m_count = 0;
};
