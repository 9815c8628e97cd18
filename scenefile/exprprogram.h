// An expression of a scene file in a compiled form of our own: muparser's
// bytecode for it (the optimiser off, so one operation a token, in the
// order written) turned into a list of steps over u, v and a stack, run
// without a parser. It does the same operations on the same operands in
// the same order, calling the same functions, so it gives the same bits as
// muparser's own evaluation; and it holds no state of its own, so any
// number of threads run one at once, each with its own stack.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <muParser.h>

class exprprogram {
public:
    // The compiled form of the expression p evaluated last, whose variables
    // u and v are bound at u and v; null when its bytecode holds anything
    // this form does not take (the caller then evaluates with muparser).
    static std::shared_ptr<const exprprogram> compile(const mu::ParserBase &p, const double *u,
                                                      const double *v);
    // The same with more variables, bound at more[0] to more[count - 1]
    // (a side's value sees the patch's x, y, z and light besides u and v).
    static std::shared_ptr<const exprprogram> compile(const mu::ParserBase &p, const double *u,
                                                      const double *v, const double *const *more,
                                                      int count);

    double operator()(double u, double v) const { return run(u, v, nullptr); }
    // With the values of the more variables, in their order.
    double operator()(double u, double v, const double *more) const { return run(u, v, more); }

private:
    // A binary operation takes its right operand from the stack, or, fused
    // with the push before it, from the step's value, u or v: fewer steps,
    // the same operation on the same operands. So does a function of one
    // argument applied to u or v.
    enum code : unsigned char {
        val, varu, varv,
        add, sub, mul, div, pow,
        addk, subk, mulk, divk, powk,
        addu, subu, mulu, divu, powu,
        addv, subv, mulv, divv, powv,
        fun1, fun1u, fun1v, fun2, funn,
        // A constant and what it meets at once, as one push: k op u, k op v,
        // k op f(u), k op f(v).
        kaddu, ksubu, kmulu, kdivu, kpowu,
        kaddv, ksubv, kmulv, kdivv, kpowv,
        kaddf1u, ksubf1u, kmulf1u, kdivf1u, kpowf1u,
        kaddf1v, ksubf1v, kmulf1v, kdivf1v, kpowf1v,
        le, ge, ne, eq, lt, gt, land, lor,
        // A choice c ? a : b: branch pops c and, where it is 0, goes on at
        // the first step of b; skip, at the end of a, goes on after b's
        // end, a step that does nothing and ends the choice, so that
        // nothing after it is fused into b.
        branch, skip, join,
        varn  // a more variable: its index in argc
    };
    static constexpr int operations = 5;  // add to pow, in each group
    // 24 bytes: a scene of thousands of surfaces holds a program for each
    // coordinate of each. A step calls at most one function.
    struct step {
        code what;
        // funn: the number of arguments; branch and skip: the step to go on
        // at; varn: the variable's index
        int argc;
        double value;
        union {
            double (*f1)(double);
            double (*f2)(double, double);
            double (*fn)(const double *, int);
        };
    };
    double run(double u, double v, const double *more) const;

    std::vector<step> steps;
    // Steps that follow one another merged into one where the constant a
    // step pushes is the left operand of what comes next.
    void fuse();
    // The most values on the stack at once; deeper expressions are left to
    // muparser.
    static constexpr size_t deepest = 30;
};
