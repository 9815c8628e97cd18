// The steps are muparser's tokens one for one; the stack grows from index 1
// as muparser's does, and the result is the value left at its bottom.
#include "exprprogram.h"

#include <cmath>

std::shared_ptr<const exprprogram> exprprogram::compile(const mu::ParserBase &p, const double *u,
                                                        const double *v)
{
    auto made = std::make_shared<exprprogram>();
    const mu::ParserByteCode &bytecode = p.GetByteCode();
    const mu::SToken *tok = bytecode.GetBase();
    if (!tok)
        return nullptr;
    long height = 0;  // values on the stack after each step
    for (; tok->Cmd != mu::cmEND; ++tok) {
        step s{};
        switch (tok->Cmd) {
        case mu::cmVAL:
            s.what = val;
            s.value = tok->Val.data2;
            ++height;
            break;
        case mu::cmVAR:
            if (tok->Val.ptr != u && tok->Val.ptr != v)
                return nullptr;
            s.what = tok->Val.ptr == u ? varu : varv;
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
        default:
            return nullptr;  // comparisons, if-else, assignments, strings, bulk functions
        }
        if (height < 1 && !(s.what == val || s.what == varu || s.what == varv))
            return nullptr;
        made->steps.push_back(s);
        if (size_t(height) > deepest)
            return nullptr;
    }
    if (height != 1 || made->steps.empty())
        return nullptr;  // not one value: muparser's evaluation says what it gives
    return made;
}

double exprprogram::operator()(double u, double v) const
{
    double stack[deepest + 2];
    stack[1] = 0;  // always set by the first step; said for the compiler
    size_t top = 0;  // index of the top value; the first goes to 1
    for (const step &s : steps) {
        switch (s.what) {
        case val: stack[++top] = s.value; break;
        case varu: stack[++top] = u; break;
        case varv: stack[++top] = v; break;
        case add: --top; stack[top] = stack[top] + stack[top + 1]; break;
        case sub: --top; stack[top] = stack[top] - stack[top + 1]; break;
        case mul: --top; stack[top] = stack[top] * stack[top + 1]; break;
        case div: --top; stack[top] = stack[top] / stack[top + 1]; break;
        case pow: --top; stack[top] = std::pow(stack[top], stack[top + 1]); break;
        case addk: stack[top] = stack[top] + s.value; break;
        case subk: stack[top] = stack[top] - s.value; break;
        case mulk: stack[top] = stack[top] * s.value; break;
        case divk: stack[top] = stack[top] / s.value; break;
        case powk: stack[top] = std::pow(stack[top], s.value); break;
        case addu: stack[top] = stack[top] + u; break;
        case subu: stack[top] = stack[top] - u; break;
        case mulu: stack[top] = stack[top] * u; break;
        case divu: stack[top] = stack[top] / u; break;
        case powu: stack[top] = std::pow(stack[top], u); break;
        case addv: stack[top] = stack[top] + v; break;
        case subv: stack[top] = stack[top] - v; break;
        case mulv: stack[top] = stack[top] * v; break;
        case divv: stack[top] = stack[top] / v; break;
        case powv: stack[top] = std::pow(stack[top], v); break;
        case fun1: stack[top] = s.f1(stack[top]); break;
        case fun1u: stack[++top] = s.f1(u); break;
        case fun1v: stack[++top] = s.f1(v); break;
        case fun2: --top; stack[top] = s.f2(stack[top], stack[top + 1]); break;
        case funn:
            top -= size_t(s.argc - 1);
            stack[top] = s.fn(&stack[top], s.argc);
            break;
        }
    }
    return stack[1];
}
