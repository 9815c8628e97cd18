// The steps are muparser's tokens, some merged; the stack holds its values
// in the order muparser's does, and the result is the one value left.
#include "exprprogram.h"

#include <cmath>

std::shared_ptr<const exprprogram> exprprogram::compile(const mu::ParserBase &p, const double *u,
                                                        const double *v)
{
    return compile(p, u, v, nullptr, 0);
}

std::shared_ptr<const exprprogram> exprprogram::compile(const mu::ParserBase &p, const double *u,
                                                        const double *v,
                                                        const double *const *more, int count)
{
    auto made = std::make_shared<exprprogram>();
    const mu::ParserByteCode &bytecode = p.GetByteCode();
    const mu::SToken *tok = bytecode.GetBase();
    if (!tok)
        return nullptr;
    long height = 0;  // values on the stack after each step
    const mu::SToken *const first = tok;
    // The choices open at this step: the branch's step and token, the
    // height after its condition is popped, the skip's step and token once
    // met, and the height at the end of the first choice.
    struct choice {
        size_t branch, skip = 0;
        long branchtoken, skiptoken = -1;
        long height, after = -1;
    };
    std::vector<choice> open;
    for (; tok->Cmd != mu::cmEND; ++tok) {
        step s{};
        const long here = long(tok - first);
        switch (tok->Cmd) {
        case mu::cmVAL:
            s.what = val;
            s.value = tok->Val.data2;
            ++height;
            break;
        case mu::cmVAR:
            if (tok->Val.ptr == u || tok->Val.ptr == v) {
                s.what = tok->Val.ptr == u ? varu : varv;
            } else {
                s.what = varn;
                s.argc = 0;
                while (s.argc < count && more[s.argc] != tok->Val.ptr)
                    ++s.argc;
                if (s.argc == count)
                    return nullptr;
            }
            ++height;
            break;
        case mu::cmADD:
        case mu::cmSUB:
        case mu::cmMUL:
        case mu::cmDIV:
        case mu::cmPOW: {
            int op = tok->Cmd == mu::cmADD   ? 0
                     : tok->Cmd == mu::cmSUB ? 1
                     : tok->Cmd == mu::cmMUL ? 2
                     : tok->Cmd == mu::cmDIV ? 3
                                             : 4;
            --height;
            if (height < 1)
                return nullptr;
            // The right operand was the push just before: one step for both.
            step *last = made->steps.empty() ? nullptr : &made->steps.back();
            if (last && (last->what == val || last->what == varu || last->what == varv)) {
                int group = last->what == val ? addk : last->what == varu ? addu : addv;
                last->what = code(group + op);
                continue;
            }
            s.what = code(add + op);
            break;
        }
        case mu::cmFUNC: {
            const mu::generic_callable_type &cb = tok->Fun.cb;
            if (cb._pUserData != nullptr)
                return nullptr;
            int argc = tok->Fun.argc;
            if (argc == 1) {
                s.what = fun1;
                s.f1 = reinterpret_cast<double (*)(double)>(cb._pRawFun);
                step *last = made->steps.empty() ? nullptr : &made->steps.back();
                if (last && (last->what == varu || last->what == varv)) {
                    last->what = last->what == varu ? fun1u : fun1v;
                    last->f1 = s.f1;
                    continue;
                }
            } else if (argc == 2) {
                s.what = fun2;
                s.f2 = reinterpret_cast<double (*)(double, double)>(cb._pRawFun);
                --height;
            } else if (argc < 0) {
                // A function of any number of arguments: -argc of them.
                s.what = funn;
                s.argc = -argc;
                s.fn = reinterpret_cast<double (*)(const double *, int)>(cb._pRawFun);
                height -= s.argc - 1;
            } else {
                return nullptr;
            }
            break;
        }
        case mu::cmLE:
        case mu::cmGE:
        case mu::cmNEQ:
        case mu::cmEQ:
        case mu::cmLT:
        case mu::cmGT:
        case mu::cmLAND:
        case mu::cmLOR:
            s.what = tok->Cmd == mu::cmLE    ? le
                     : tok->Cmd == mu::cmGE  ? ge
                     : tok->Cmd == mu::cmNEQ ? ne
                     : tok->Cmd == mu::cmEQ  ? eq
                     : tok->Cmd == mu::cmLT  ? lt
                     : tok->Cmd == mu::cmGT  ? gt
                     : tok->Cmd == mu::cmLAND ? land
                                              : lor;
            --height;
            if (height < 1)
                return nullptr;
            break;
        case mu::cmIF:
            s.what = branch;
            --height;
            if (height < 0)
                return nullptr;
            open.push_back({made->steps.size(), 0, here, -1, height, -1});
            break;
        case mu::cmELSE:
            if (open.empty() || open.back().skiptoken >= 0 || height != open.back().height + 1)
                return nullptr;
            s.what = skip;
            open.back().skip = made->steps.size();
            open.back().skiptoken = here;
            open.back().after = height;
            height = open.back().height;
            break;
        case mu::cmENDIF: {
            if (open.empty() || open.back().skiptoken < 0 || height != open.back().after)
                return nullptr;
            const choice c = open.back();
            open.pop_back();
            // muparser's own jumps, from the token to the one before where
            // it goes on, must be the ones the nesting says.
            if (first[c.branchtoken].Oprt.offset != c.skiptoken - c.branchtoken ||
                first[c.skiptoken].Oprt.offset != here - c.skiptoken)
                return nullptr;
            s.what = join;
            made->steps[c.branch].argc = int(c.skip + 1);
            made->steps[c.skip].argc = int(made->steps.size() + 1);
            made->steps.push_back(s);
            continue;
        }
        default:
            return nullptr;  // assignments, strings, bulk functions, user operators
        }
        if (height < 1 && !(s.what == val || s.what == varu || s.what == varv || s.what == varn ||
                             s.what == branch || s.what == skip))
            return nullptr;
        made->steps.push_back(s);
        if (size_t(height) > deepest)
            return nullptr;
    }
    if (height != 1 || made->steps.empty() || !open.empty())
        return nullptr;  // not one value: muparser's evaluation says what it gives
    made->fuse();
    made->steps.shrink_to_fit();
    return made;
}

// A push of k and then u op'd onto it (addu..powu) is k op u; a push of k,
// f(u) pushed and a binary op is k op f(u): the same operation on the same
// operands in the same order, one dispatch instead of two or three.
void exprprogram::fuse()
{
    std::vector<step> out;
    // Where each step went, for the choices' jumps (no step merged into
    // the one before it is where a jump goes: those follow a skip or a join).
    std::vector<int> moved(steps.size() + 1);
    for (size_t i = 0; i < steps.size(); ++i) {
        moved[i] = int(out.size());
        const step &s = steps[i];
        if (s.what == val && i + 1 < steps.size()) {
            const step &next = steps[i + 1];
            if (next.what >= addu && next.what <= powv) {
                step f = s;
                f.what = code((next.what <= powu ? kaddu : kaddv) +
                              (next.what <= powu ? next.what - addu : next.what - addv));
                out.push_back(f);
                ++i;
                continue;
            }
            if ((next.what == fun1u || next.what == fun1v) && i + 2 < steps.size() &&
                steps[i + 2].what >= add && steps[i + 2].what <= pow) {
                step f = s;
                f.f1 = next.f1;
                f.what = code((next.what == fun1u ? kaddf1u : kaddf1v) + (steps[i + 2].what - add));
                out.push_back(f);
                i += 2;
                continue;
            }
        }
        out.push_back(s);
    }
    moved[steps.size()] = int(out.size());
    for (step &s : out)
        if (s.what == branch || s.what == skip)
            s.argc = moved[size_t(s.argc)];
    steps.swap(out);
}

double exprprogram::run(double u, double v, const double *more) const
{
    // The top value is kept in acc, the ones below it in stack[1..top]: a
    // chain of operations on the top stays in a register. The same
    // operands, left and right, as muparser's stack gives them.
    double stack[deepest + 2];
    double acc = 0;
    size_t top = 0;
    auto push = [&](double x) {
        stack[++top] = acc;  // the first push keeps the 0 below, never read
        acc = x;
    };
    const step *const base = steps.data(), *const end = base + steps.size();
    for (const step *at = base; at != end; ++at) {
        const step &s = *at;
        switch (s.what) {
        case val: push(s.value); break;
        case varu: push(u); break;
        case varv: push(v); break;
        case add: acc = stack[top--] + acc; break;
        case sub: acc = stack[top--] - acc; break;
        case mul: acc = stack[top--] * acc; break;
        case div: acc = stack[top--] / acc; break;
        case pow: acc = std::pow(stack[top--], acc); break;
        case addk: acc = acc + s.value; break;
        case subk: acc = acc - s.value; break;
        case mulk: acc = acc * s.value; break;
        case divk: acc = acc / s.value; break;
        case powk: acc = std::pow(acc, s.value); break;
        case addu: acc = acc + u; break;
        case subu: acc = acc - u; break;
        case mulu: acc = acc * u; break;
        case divu: acc = acc / u; break;
        case powu: acc = std::pow(acc, u); break;
        case addv: acc = acc + v; break;
        case subv: acc = acc - v; break;
        case mulv: acc = acc * v; break;
        case divv: acc = acc / v; break;
        case powv: acc = std::pow(acc, v); break;
        case fun1: acc = s.f1(acc); break;
        case fun1u: push(s.f1(u)); break;
        case fun1v: push(s.f1(v)); break;
        case fun2: acc = s.f2(stack[top--], acc); break;
        case funn:
            // Its arguments side by side: the top joins the ones below it.
            stack[top + 1] = acc;
            acc = s.fn(&stack[top + 2 - size_t(s.argc)], s.argc);
            top -= size_t(s.argc - 1);
            break;
        case kaddu: push(s.value + u); break;
        case ksubu: push(s.value - u); break;
        case kmulu: push(s.value * u); break;
        case kdivu: push(s.value / u); break;
        case kpowu: push(std::pow(s.value, u)); break;
        case kaddv: push(s.value + v); break;
        case ksubv: push(s.value - v); break;
        case kmulv: push(s.value * v); break;
        case kdivv: push(s.value / v); break;
        case kpowv: push(std::pow(s.value, v)); break;
        case kaddf1u: push(s.value + s.f1(u)); break;
        case ksubf1u: push(s.value - s.f1(u)); break;
        case kmulf1u: push(s.value * s.f1(u)); break;
        case kdivf1u: push(s.value / s.f1(u)); break;
        case kpowf1u: push(std::pow(s.value, s.f1(u))); break;
        case kaddf1v: push(s.value + s.f1(v)); break;
        case ksubf1v: push(s.value - s.f1(v)); break;
        case kmulf1v: push(s.value * s.f1(v)); break;
        case kdivf1v: push(s.value / s.f1(v)); break;
        case kpowf1v: push(std::pow(s.value, s.f1(v))); break;
        case le: acc = stack[top--] <= acc; break;
        case ge: acc = stack[top--] >= acc; break;
        case ne: acc = stack[top--] != acc; break;
        case eq: acc = stack[top--] == acc; break;
        case lt: acc = stack[top--] < acc; break;
        case gt: acc = stack[top--] > acc; break;
        case land: acc = stack[top--] && acc; break;
        case lor: acc = stack[top--] || acc; break;
        case branch: {
            const double condition = acc;
            acc = stack[top--];
            if (condition == 0)
                at = base + (s.argc - 1);
            break;
        }
        case skip: at = base + (s.argc - 1); break;
        case join: break;
        case varn: push(more[s.argc]); break;
        }
    }
    return acc;
}
