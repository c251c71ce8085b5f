/* JFET common-source stage, simulated sample by sample (backward Euler for the capacitors,
   Newton iteration on the gate-source voltage and the drain current).

   vin -- Rin -- Cin --+-- gate           drain -- Rd -- Vdd
                       |                  drain -- Cout -- RL -- ground  (output across RL)
                       Rg                 source -- Rs -- ground
                       |
                      ground
   Drain current: square law Idss * (1 - Vgs/Vp)^2 (smoothly cut off below Vp), times
   tanh(Vds / Vknee) for the ohmic region. The gate-source junction conducts above about
   Von (soft diode), which charges Cin and shifts the bias on large positive swings. */
#include <math.h>

typedef struct
{
    double vdd, rd, rs, idss, vp, vknee, rin, cin, rg, rl, cout, von, rdiode, vt;
} Stage;

static double softPos (double t) { return 0.5 * (t + sqrt (t * t + 4.0e-4)); }
static double diode (const Stage* p, double u)
{
    double x = (u - p->von) / p->vt;
    double sp = x > 30.0 ? x : log1p (exp (x));
    return sp * p->vt / p->rdiode;
}
static double drain (const Stage* p, double u, double vds)
{
    double t = softPos (1.0 - u / p->vp);
    double v = vds > 0.0 ? vds : 0.0;
    return p->idss * t * t * tanh (v / p->vknee);
}

/* Residuals of the algebraic part for unknowns u = Vgs and id. */
static void residual (const Stage* p, double vin, double vc, double reff, double u, double id, double* r1, double* r2,
                      double* vdOut)
{
    double ig = diode (p, u);
    double s = p->rs * (id + ig);
    double g = u + s;
    double i = g / p->rg + ig;
    *r1 = g - (vin - vc - i * reff);
    double vd = p->vdd - p->rd * id;
    *r2 = id - drain (p, u, vd - s);
    *vdOut = vd;
}

/* Runs n samples of vin (volts) at rate fs; writes the output voltage (across RL) into out.
   state[4] holds vc, vco, u, id and is updated (pass state[0] = NaN for the quiescent start). */
void jfet_run (const double* prm, const double* vin, double* out, int n, double fs, double* state)
{
    Stage p;
    p.vdd = prm[0]; p.rd = prm[1]; p.rs = prm[2]; p.idss = prm[3]; p.vp = prm[4]; p.vknee = prm[5];
    p.rin = prm[6]; p.cin = prm[7]; p.rg = prm[8]; p.rl = prm[9]; p.cout = prm[10]; p.von = prm[11];
    p.rdiode = prm[12]; p.vt = prm[13];
    const double dt = 1.0 / fs;
    const double reff = p.rin + dt / p.cin;
    const double alpha = dt / (p.rl * p.cout);
    double vc = state[0], vco = state[1], u = state[2], id = state[3];

    if (isnan (vc))
    {
        /* Quiescent point: no input, capacitors settled (no current through Cin). */
        double lo = p.vp, hi = 0.0;
        for (int k = 0; k < 200; ++k)
        {
            double m = 0.5 * (lo + hi);
            /* id from u by the source resistor: u = -Rs*id  =>  id = -u/Rs; residual of the law */
            double idm = -m / p.rs;
            double vd = p.vdd - p.rd * idm;
            double f = idm - drain (&p, m, vd + m);
            if (f > 0) lo = m; else hi = m; /* f falls as m rises */
        }
        u = 0.5 * (lo + hi);
        id = -u / p.rs;
        vc = 0.0;
        double ig = diode (&p, u);
        double s = p.rs * (id + ig);
        vc = -(u + s) - ((u + s) / p.rg + ig) * p.rin; /* g = -vc - i*Rin with i ~ 0 */
        vco = p.vdd - p.rd * id;
    }

    for (int k = 0; k < n; ++k)
    {
        double vd = 0.0;
        for (int it = 0; it < 30; ++it)
        {
            double r1, r2, a1, a2, b1, b2, tmp;
            residual (&p, vin[k], vc, reff, u, id, &r1, &r2, &vd);
            const double hu = 1.0e-6, hi = 1.0e-9;
            residual (&p, vin[k], vc, reff, u + hu, id, &a1, &a2, &tmp);
            residual (&p, vin[k], vc, reff, u, id + hi, &b1, &b2, &tmp);
            double j11 = (a1 - r1) / hu, j21 = (a2 - r2) / hu, j12 = (b1 - r1) / hi, j22 = (b2 - r2) / hi;
            double det = j11 * j22 - j12 * j21;
            if (det == 0.0) break;
            double du = (r1 * j22 - r2 * j12) / det;
            double di = (j11 * r2 - j21 * r1) / det;
            if (du > 0.5) du = 0.5; if (du < -0.5) du = -0.5;
            u -= du;
            id -= di;
            if (id < 0.0) id = 0.0;
            if (fabs (du) < 1.0e-10 && fabs (di) < 1.0e-13) break;
        }
        double r1, r2;
        residual (&p, vin[k], vc, reff, u, id, &r1, &r2, &vd);
        double ig = diode (&p, u);
        double s = p.rs * (id + ig);
        double g = u + s;
        double i = g / p.rg + ig;
        vc += dt * i / p.cin;
        vco = (vco + alpha * vd) / (1.0 + alpha);
        out[k] = vd - vco;
    }
    state[0] = vc; state[1] = vco; state[2] = u; state[3] = id;
}
