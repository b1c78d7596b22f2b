#include "toolkits/network/NetworkToolkit.h"

#include "toolkits/network/BrennixObjectBase.h"

namespace {

// An object without operations of its own: the common part only, with a last error of 0.
template <class Interface>
class Unsupported : public BrennixObjectBase<Interface> {
public:
    Unsupported() : BrennixObjectBase<Interface>("Unsupported") {}
    void Clear() override { this->Result(0); }
};

template <class Interface>
class Plain final : public Unsupported<Interface> {};

}  // namespace

std::unique_ptr<BrennixUdp> CreateUnsupportedBrennixUdp() {
    return std::make_unique<Plain<BrennixUdp>>();
}
