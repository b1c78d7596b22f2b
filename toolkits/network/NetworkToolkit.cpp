#include "toolkits/network/NetworkToolkit.h"

#include "toolkits/network/BrennixObjectBase.h"

namespace {

// The common part of an object without operations of its own yet. GetLastError reports 0 until
// an operation was asked for, then 22051 until Clear.
template <class Interface>
class Unsupported : public BrennixObjectBase<Interface> {
public:
    Unsupported() : BrennixObjectBase<Interface>("Unsupported") {}
    void Clear() override { this->Result(0); }

protected:
    int32_t Refuse() { return this->Result(kToolkitOperationNotSupported); }
};

class UnsupportedTcp final : public Unsupported<BrennixTcp> {
public:
    void SetMode(int32_t mode) override { m_mode = mode; }

private:
    int32_t m_mode = 0;
};

template <class Interface>
class Plain final : public Unsupported<Interface> {};

}  // namespace

std::unique_ptr<BrennixFtp> CreateUnsupportedBrennixFtp() {
    return std::make_unique<Plain<BrennixFtp>>();
}
std::unique_ptr<BrennixHttp> CreateUnsupportedBrennixHttp() {
    return std::make_unique<Plain<BrennixHttp>>();
}
std::unique_ptr<BrennixMsn> CreateUnsupportedBrennixMsn() {
    return std::make_unique<Plain<BrennixMsn>>();
}
std::unique_ptr<BrennixNtp> CreateUnsupportedBrennixNtp() {
    return std::make_unique<Plain<BrennixNtp>>();
}
std::unique_ptr<BrennixRadius> CreateUnsupportedBrennixRadius() {
    return std::make_unique<Plain<BrennixRadius>>();
}
std::unique_ptr<BrennixRsh> CreateUnsupportedBrennixRsh() {
    return std::make_unique<Plain<BrennixRsh>>();
}
std::unique_ptr<BrennixTcp> CreateUnsupportedBrennixTcp() {
    return std::make_unique<UnsupportedTcp>();
}
std::unique_ptr<BrennixTftp> CreateUnsupportedBrennixTftp() {
    return std::make_unique<Plain<BrennixTftp>>();
}
std::unique_ptr<BrennixUdp> CreateUnsupportedBrennixUdp() {
    return std::make_unique<Plain<BrennixUdp>>();
}
