/*
 * Serves one io_context from a fixed number of worker threads; the work guard keeps idle workers
 * running until `stop` releases it and joins them.
 */
#include "util/runtime.h"

Runtime::Runtime(unsigned threads)
{
    m_work.emplace(m_context.get_executor());
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { m_context.run(); });
}

Runtime::~Runtime()
{
    stop();
}

void Runtime::stop()
{
    m_work.reset();
    m_context.stop();
    for (auto& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    // The emptied list makes the destructor's second `stop` join nothing.
    m_threads.clear();
}
